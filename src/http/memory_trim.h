#pragma once
// When memory goes back to the system: deliberately, after a burst, never as a side effect
// of a free. Freed connection state and request buffers otherwise stay with the allocator,
// scattered among live ones; and a trim on a free costs the next request its page faults,
// and every core a TLB shoot-down.
#include <cstddef>

namespace http {

void noteConnectionOpened();
void noteConnectionClosed();

// Called about once a second: true (once) when a trim is worth its pause: the connections
// have fallen to half their peak since the last trim, or the allocator holds much more free
// memory than after it.
bool trimIsDue();

// The deliberate trim, in three steps: begin on one thread (the free pages of all arenas),
// then trimThreadMemory on every I/O thread (the free top of its own arena), then end once
// all of them have run.
void beginTrim();
void trimThreadMemory();
void endTrim();

// Sets the allocator up for a server, once at start: buffers of a MiB or more come from
// their own mappings and go back to the system when freed (left to itself the allocator
// raises that threshold after each large free, so that the next large buffers land in
// per-thread arenas and stay resident: cut-off uploads would ratchet RSS up by their size);
// and no free trims an arena by itself.
void keepLargeBuffersOutOfTheHeap();

}  // namespace http
