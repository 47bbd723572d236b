#pragma once
// The multipart/form-data reader: a streaming parser over a request body, and the form it
// builds under a memory limit and the process's form budget, with large file parts kept in
// unnamed temporary files. Its parts: media_type.cc (parameters), multipart_reader.cc (the
// parts and their headers), multipart_form.cc (the form and its limits), multipart_spill.cc
// (temporary files); the bounds are in http/limits.h.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/header.h"
#include "http/media_type.h"
#include "http/request.h"
#include "sys/fd.h"
#include "text/error.h"
#include "work/budget.h"

namespace work {
struct Yield;
}

namespace http {

// The texts users see for the failures they can cause.
inline constexpr std::string_view kErrNotMultipart =
    "request Content-Type isn't multipart/form-data";
inline constexpr std::string_view kErrMissingBoundary =
    "no multipart boundary param in Content-Type";
inline constexpr std::string_view kErrMissingFile = "http: no such file";
inline constexpr std::string_view kErrMessageTooLarge = "multipart: message too large";

// One file part of a form. Its content is either in memory (blocks, so that a large part needs
// no single huge buffer) or in an unnamed temporary file that disappears when the form does.
struct FileHeader {
  std::string filename;  // already reduced to its last "/" element
  Header header;
  int64_t size = 0;
  std::vector<std::string> blocks;  // the content, when in memory
  sys::Fd tmp;                           // the content from offset 0, when on disk
  bool tmpLinkable = false;         // tmp is an unnamed file that linkat can give a name

  bool onDisk() const { return tmp.valid(); }
  // Writes the whole content into fd; errors name path ("write " + path + ": " + reason).
  folio::Status copyTo(int fd, const std::string& path) const;
};

struct MultipartForm {
  std::map<std::string, std::vector<std::string>> value;
  std::map<std::string, std::vector<FileHeader>> file;
  // The form's share of the process's form budget, given back when the form goes.
  work::Lease memory;

  // The first file part named key, or null.
  const FileHeader* firstFile(const std::string& key) const;
};

// Reads the parts of one multipart body, strictly in order, never more of the body than it
// needs: reading stops at the closing delimiter. With a request's coroutine (yield), file
// parts are written to disk on the worker pool while the coroutine waits.
class MultipartReader {
 public:
  MultipartReader(BodyReader& body, std::string_view boundary, work::Yield* yield = nullptr);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // Moves to the next part and reads its headers within the given limits. False at the end of
  // the form (the closing delimiter, or the body ending inside a part's headers).
  folio::Result<bool> nextPart(int64_t maxHeaderBytes, int64_t maxHeaders);
  // The part's "name" when its disposition is form-data, else "".
  std::string formName() const;
  // The part's "filename" reduced to its last "/" element; "" when it has none.
  std::string fileName() const;
  // The next run of the current part's bytes (valid until the next call); empty at its end.
  folio::Result<std::string_view> readPart(size_t max);

  // Reads the whole form. File parts stay in memory while their total is within maxMemory;
  // one that does not fit goes whole to a temporary file. Other fields may take maxMemory plus
  // 10 MiB, less what the file parts keep in memory. Everything the form holds in memory
  // beyond a small allowance is taken from budget as it arrives: when the budget has no
  // room, a file part goes to a temporary file at once, and anything else fails with
  // kErrMessageTooLarge.
  folio::Result<std::unique_ptr<MultipartForm>> readForm(int64_t maxMemory,
                                                         work::Budget& budget);
  folio::Result<std::unique_ptr<MultipartForm>> readForm(int64_t maxMemory);

 private:
  struct Input;
  class FormMemory;
  enum class Stop { None, End, Error };

  folio::Status readHeaders(int64_t maxHeaderBytes, int64_t maxHeaders, bool& eof);
  void scan();
  bool isBoundaryLine(std::string_view line);
  bool isFinalBoundary(std::string_view line) const;
  folio::Result<bool> readFilePart(FileHeader& fh, int64_t& maxFileMemory, int64_t& maxMemory);
  folio::Status spill(FileHeader& fh, int64_t inMemory, std::string_view pending,
                      std::string& name);
  folio::Result<std::unique_ptr<MultipartForm>> readFormWithin(int64_t maxMemory);

  std::unique_ptr<Input> in_;
  work::Yield* yield_;
  std::unique_ptr<FormMemory> memory_;  // while readForm runs
  int64_t headerCharge_ = 0;            // what the current part's headers took of memory_
  std::string nl_ = "\r\n";
  std::string nlDashBoundary_;  // nl + "--" + boundary
  std::string dashBoundary_;    // "--" + boundary
  std::string dashBoundaryDash_;
  int partsRead_ = 0;
  bool inPart_ = false;
  Header partHeader_;
  MediaType disposition_;
  // The state of the current part's body: bytes known to be content, and what follows them.
  int64_t partTotal_ = 0;
  size_t partReady_ = 0;
  Stop partStop_ = Stop::None;
  std::string partErr_;
  folio::Status readErr_;
};

// Reads the request body as a multipart/form-data form with the memory limit maxMemory,
// within the process's form budget. Fails with kErrNotMultipart or kErrMissingBoundary when
// the Content-Type does not fit.
folio::Result<std::unique_ptr<MultipartForm>> parseMultipartForm(Request& r, int64_t maxMemory);

// The boundary parameter of the request's multipart/form-data Content-Type.
folio::Result<std::string> formBoundary(const Request& r);

// The directory for temporary files: $TMPDIR, or "/tmp".
std::string tempDir();

}  // namespace http
