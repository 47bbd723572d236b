#pragma once
// The server's time-outs and bounds, with their reasons, in one place.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// How long the server waits for a client. A client that holds a connection without moving
// costs a descriptor and its buffers; these bound how long it may do that.
struct Timeouts {
  // From a head's first byte to its last: slow senders (slowloris) and huge heads would
  // otherwise hold their buffers for good. Generous for any client on any link.
  std::chrono::milliseconds head{std::chrono::seconds(60)};
  // A keep-alive connection with no request (also a new one that never sends): browsers
  // keep spare connections open, and a few minutes saves them a new handshake; beyond that
  // the descriptor is better spent on another client.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  // A request body or a response that makes no progress at all (the client sends nothing,
  // or reads nothing): a stalled upload or a reader that went away without closing.
  std::chrono::milliseconds progress{std::chrono::seconds(60)};
  // On SIGTERM or SIGINT, how long requests in flight may take to finish before their
  // connections are closed (what a service manager waits before it kills the process).
  std::chrono::milliseconds stopGrace{std::chrono::seconds(30)};
};

namespace limits {

// Request heads beyond this many bytes (request line and fields together) get 431.
constexpr uint32_t kHeadBytes = (1u << 20) + 4096;
// A chunk header with its extensions, or a chunked body's trailer, must fit in this many
// bytes: the parser needs each of them whole in the input buffer.
constexpr size_t kChunkInputBytes = 64 * 1024;
// Unread body bytes the server reads and drops after the handler to reuse the connection;
// a larger rest is cheaper to cut by closing.
constexpr uint64_t kDrainBytes = 256 * 1024;
// How long a closing connection keeps reading (and dropping) what the client still sends,
// so that the kernel does not answer it with a reset that destroys our last response.
constexpr auto kLinger = std::chrono::milliseconds(500);
// At the descriptor limit, this many of the longest-idle keep-alive connections are closed
// at a time to make room for new clients (and for the files their requests open).
constexpr int kEvictBatch = 16;
// How often each I/O thread looks for connections past their time-out (and gives back what
// it does not need): coarse, so that no request arms a timer of its own.
constexpr auto kSweep = std::chrono::seconds(1);
// Connections the kernel queues for accept: the default cap of current Linux (somaxconn), so
// that a burst of new clients waits in the queue instead of being refused.
constexpr int kBacklog = 4096;
// Connections accepted in one go before the thread turns to its other work.
constexpr int kAcceptBatch = 64;
// Stack of the coroutine that runs the handler chain; stages keep big buffers on the heap.
constexpr size_t kStackSize = 256 * 1024;
// After a failed accept the next try waits, doubling while the failures go on: from this for a
// shortage that passes (descriptors, buffers, memory; 100 ms for any other failure)...
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(5);
// ...to this at the most, so that a server at its limit still takes a new client each second.
constexpr auto kLastAcceptRetry = std::chrono::seconds(1);

// ---- what each I/O thread keeps for the next requests -----------------------------------------

// Coroutine stacks a thread keeps through a sweep even when they were not needed: enough for
// the requests of a quiet moment.
constexpr size_t kStacksAlwaysKept = 8;
// A thread never keeps more unused stacks than this: a burst past it frees the rest at once.
constexpr size_t kStacksMostKept = 4096;
// The state of requests that are over (their exchanges): a new request then costs no
// allocation for it.
constexpr size_t kSpareExchanges = 64;
// The body buffers of finished responses: a small answer then costs no allocation.
constexpr size_t kSpareBuffers = 16;

// ---- multipart forms (uploads) ---------------------------------------------------------------

// Body bytes read at a time: large reads keep the per-byte cost low; the window only ever
// holds the unread body.
constexpr size_t kMultipartInput = 256 * 1024;
// Delimiter lines (preamble, boundaries) longer than this are refused, as a 4 KiB line
// reader would.
constexpr size_t kDelimiterLine = 4096;
// Part headers never take more than this, whatever the memory limit of the form: a form
// allowed gigabytes of file content must not spend them on one part's headers.
constexpr int64_t kPartHeaderBytes = 10 << 20;
// Header values of all parts together: each costs bookkeeping however short it is.
constexpr int64_t kPartHeaders = 10000;
// Parts of one form: an empty part costs its bookkeeping, not its bytes.
constexpr int kParts = 1000;
// Room for the fields that are not files, beyond the memory the caller allows for files.
constexpr int64_t kExtraFieldMemory = 10 << 20;
// File content in memory is kept in blocks of this size, so that no buffer ever doubles.
constexpr size_t kFileBlock = 1 << 20;
// What the form counts for its bookkeeping, beside the bytes themselves: an entry of a
// name, a file's own record, and a part's header (its map, then each field's name).
constexpr int64_t kEntryCost = 200;
constexpr int64_t kFileRecordCost = 100;
constexpr int64_t kHeaderCost = 400;
constexpr int64_t kHeaderFieldCost = 200;

}  // namespace limits
}  // namespace http
