// The form: its parts read under the form's limits and the process's form budget.
#include <limits>
#include <utility>

#include "http/limits.h"
#include "http/media_type.h"
#include "http/multipart.h"
#include "http/multipart_internal.h"
#include "work/budgets.h"
#include "work/offload.h"

namespace http {
namespace {

// What a part's headers cost in memory, counted as the form's own bookkeeping would.
int64_t headerSize(const Header& h) {
  // A field's name and fixed cost count once however many values it has: "X" with values "a" and
  // "bcd" adds 1 + kHeaderFieldCost + 4 to the base cost.
  int64_t size = limits::kHeaderCost;
  for (const auto& field : h.fields()) {
    size += static_cast<int64_t>(field.name.size()) + limits::kHeaderFieldCost;
    for (const auto& v : field.values) size += static_cast<int64_t>(v.size());
  }
  return size;
}

}  // namespace

// Reads a file part: into memory while it fits within maxFileMemory and the form's memory,
// else whole to disk.
folio::Result<bool> MultipartReader::readFilePart(FileHeader& fh, int64_t& maxFileMemory,
                                                  int64_t& maxMemory) {
  int64_t inMemory = 0;
  // The extra byte tells an exact fit from an overflow. With a limit of 100, a 100-byte part ends
  // on an empty chunk and stays in memory, while a 101-byte part reaches 101 and goes to disk. A
  // negative limit skips the loop, so even an empty part is spilled.
  const int64_t allowed =
      maxFileMemory == std::numeric_limits<int64_t>::max() ? maxFileMemory : maxFileMemory + 1;
  std::string_view refused;  // bytes read that the form's memory had no room for
  while (inMemory < allowed) {
    size_t want = static_cast<size_t>(std::min<int64_t>(allowed - inMemory, limits::kMultipartInput));
    auto chunk = readPart(want);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (!memory_->take(static_cast<int64_t>(chunk->size()))) {
      // The chunk has left the reader but is in no block, and its view lasts only until the next
      // readPart, so it must reach spill before any further read.
      refused = *chunk;
      break;
    }
    if (fh.blocks.empty() || fh.blocks.back().size() + chunk->size() > limits::kFileBlock) {
      fh.blocks.emplace_back();
      // The first block starts at the size of its chunk so that a small file holds little memory;
      // a part that outgrows it gets full-sized blocks.
      fh.blocks.back().reserve(fh.blocks.size() == 1 ? chunk->size() : limits::kFileBlock);
    }
    fh.blocks.back().append(*chunk);
    inMemory += static_cast<int64_t>(chunk->size());
  }
  // Only a part that stays in memory lowers the two limits; a spilled one leaves both for later
  // parts.
  if (refused.empty() && inMemory <= maxFileMemory) {
    fh.size = inMemory;
    maxFileMemory -= inMemory;
    maxMemory -= inMemory;
    return true;
  }
  std::string name;  // what errors of the temporary file call it
  if (auto err = spill(fh, inMemory, refused, name)) return *err;
  int64_t total = inMemory + static_cast<int64_t>(refused.size());
  while (true) {
    auto chunk = readPart(limits::kMultipartInput);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    // The lambda borrows chunk, which stays valid because the next readPart comes only after the
    // write has finished.
    auto err = work::offload(yield_, [&] { return writeAll(fh.tmp.get(), *chunk, name); });
    if (err) return *err;
    total += static_cast<int64_t>(chunk->size());
  }
  fh.size = total;
  return true;
}

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readForm(int64_t maxMemory) {
  return readForm(maxMemory, work::formMemory());
}

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readForm(int64_t maxMemory,
                                                                        work::Budget& budget) {
  memory_ = std::make_unique<FormMemory>(budget);
  headerCharge_ = 0;
  auto form = readFormWithin(maxMemory);
  // The last part's header charge goes back before release, so the lease handed to the form covers
  // only what the form keeps.
  if (memory_) memory_->give(std::exchange(headerCharge_, 0));
  if (form) (*form)->memory = memory_->release();
  memory_.reset();
  return form;
}

folio::Result<std::unique_ptr<MultipartForm>> MultipartReader::readFormWithin(int64_t maxMemory) {
  auto form = std::make_unique<MultipartForm>();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Staying one below the maximum leaves room for the extra byte readFilePart adds.
  int64_t maxFileMemory = maxMemory == kMax ? kMax - 1 : maxMemory;
  int64_t maxMemoryBytes;
  if (maxMemory < 0) {
    maxMemoryBytes = 0;
  } else {
    // Comparing before adding keeps the sum from overflowing.
    maxMemoryBytes = maxMemory > kMax - limits::kExtraFieldMemory ? kMax : maxMemory + limits::kExtraFieldMemory;
  }
  int64_t maxHeaders = limits::kPartHeaders;
  int partsLeft = limits::kParts;
  const auto tooLarge = folio::Error{std::string(kErrMessageTooLarge), folio::Errc::tooLarge};
  // Memory the form keeps: counted against its own limit and taken from the budget.
  auto keep = [&](int64_t n) {
    // A failed call can leave the limit negative, so callers must give up the form at once.
    maxMemoryBytes -= n;
    return maxMemoryBytes >= 0 && memory_->take(n);
  };

  while (true) {
    auto more = nextPart(std::min(maxMemoryBytes, limits::kPartHeaderBytes), maxHeaders);
    if (!more) return more.error();
    if (!*more) break;
    // Checked after nextPart, so a form with exactly kParts parts still reaches its end. Parts
    // without a name count too.
    if (partsLeft-- <= 0) return tooLarge;
    std::string name = formName();
    if (name.empty()) continue;
    std::string filename = fileName();
    if (!keep(static_cast<int64_t>(name.size()) + limits::kEntryCost)) return tooLarge;

    if (filename.empty()) {
      std::string value;
      while (true) {
        // One byte over the limit is let in to reveal an overflow: with 5 left, a 6-byte value
        // leaves -1 below and fails, a 5-byte one leaves 0. The sum can't overflow, since keep has
        // already subtracted the name.
        int64_t room = maxMemoryBytes + 1 - static_cast<int64_t>(value.size());
        if (room <= 0) break;
        auto chunk = readPart(static_cast<size_t>(std::min<int64_t>(room, limits::kMultipartInput)));
        if (!chunk) return chunk.error();
        if (chunk->empty()) break;
        if (!memory_->take(static_cast<int64_t>(chunk->size()))) return tooLarge;
        value.append(*chunk);
      }
      // The budget was charged chunk by chunk above, so only the form's own limit is lowered here;
      // keep would charge the budget twice.
      maxMemoryBytes -= static_cast<int64_t>(value.size());
      if (maxMemoryBytes < 0) return tooLarge;
      form->value[name].push_back(std::move(value));
      continue;
    }

    // Charged even if the content ends up on disk, because the record and its headers stay in
    // memory.
    if (!keep(headerSize(partHeader_) + limits::kEntryCost + limits::kFileRecordCost)) return tooLarge;
    // Values count, not names, and the remainder bounds the headers of later parts.
    for (const auto& field : partHeader_.fields())
      maxHeaders -= static_cast<int64_t>(field.values.size());
    FileHeader fh;
    fh.filename = std::move(filename);
    fh.header = partHeader_;
    auto read = readFilePart(fh, maxFileMemory, maxMemoryBytes);
    if (!read) return read.error();
    form->file[name].push_back(std::move(fh));
  }
  return form;
}

const FileHeader* MultipartForm::firstFile(const std::string& key) const {
  auto it = file.find(key);
  // The pointer refers into the form, so it must not outlive it.
  if (it == file.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

folio::Result<std::string> formBoundary(const Request& r) {
  std::string v = r.header.get("Content-Type");
  if (v.empty()) return folio::Error{std::string(kErrNotMultipart), folio::Errc::badRequest};
  auto mt = parseMediaType(v);
  // A missing, unparsable or different type gives the same error; kErrMissingBoundary is kept for
  // the right type without the parameter.
  if (!mt || mt->type != "multipart/form-data") return folio::Error{std::string(kErrNotMultipart), folio::Errc::badRequest};
  auto it = mt->params.find("boundary");
  if (it == mt->params.end()) return folio::Error{std::string(kErrMissingBoundary), folio::Errc::badRequest};
  return it->second;
}

folio::Result<std::unique_ptr<MultipartForm>> parseMultipartForm(Request& r, int64_t maxMemory) {
  auto boundary = formBoundary(r);
  if (!boundary) return boundary.error();
  // The reader can be local because the finished form takes the memory lease with it.
  MultipartReader reader(*r.body, *boundary, r.yield);
  return reader.readForm(maxMemory);
}

}  // namespace http
