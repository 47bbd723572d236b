#pragma once
// Gives memory back to the system once many connections have gone: freed connection
// state and request buffers otherwise stay with the allocator, scattered among live ones.
namespace http {

void noteConnectionOpened();
void noteConnectionClosed();

// Called about once a second: true (once) when the connections have fallen to half their
// peak since the last trim, so that a trim is worth its pause.
bool connectionsFell();

// Returns the free pages of all allocator arenas to the system, and the free top of the
// calling thread's own arena; run it on every thread that allocates much.
void trimProcessMemory();
void trimThreadMemory();

// Buffers of a MiB or more (form parts held in memory, large bodies) come from their own
// mappings and go back to the system when freed. Left to itself the allocator raises that
// threshold after each large free, so the next large buffers land in per-thread arenas and
// stay resident after the request: cut-off uploads then ratchet RSS up by their size.
void keepLargeBuffersOutOfTheHeap();

}  // namespace http
