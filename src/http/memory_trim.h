#pragma once
// When memory goes back to the system: deliberately, after a burst, never as a side effect
// of a free. Freed connection state and request buffers otherwise stay with the allocator,
// scattered among live ones; and a trim on a free costs the next request its page faults,
// and every core a TLB shoot-down.
#include <cstddef>
#include <functional>

namespace http {

void noteConnectionOpened();
void noteConnectionClosed();

// Called about once a second: true (once) when a trim is worth its pause: the connections
// have fallen to half their peak since the last trim, or the allocator holds much more free
// memory than after it.
bool trimIsDue();

// The deliberate trim, in three steps: begin on one thread (the free pages of all arenas),
// then trimThreadMemory on every I/O thread and trimWorkerMemory for the worker pool's (the
// free top of each thread's own arena), then end once all of them have run.
void beginTrim();
void trimThreadMemory();
// Runs trimThreadMemory on the idle threads of the worker pool, one job each; done is called
// after each of the pool's size() jobs.
void trimWorkerMemory(std::function<void()> done);
void endTrim();

// Sets the allocator up for a server, once at start: buffers of a MiB or more come from
// their own mappings and go back to the system when freed (left to itself the allocator
// raises that threshold after each large free, so that the next large buffers land in
// per-thread arenas and stay resident: cut-off uploads would ratchet RSS up by their size);
// and no free trims an arena by itself.
void keepLargeBuffersOutOfTheHeap();

}  // namespace http
