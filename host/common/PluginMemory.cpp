/*
 * Checks address ranges by asking the system for their page protection, and keeps a record right
 * up against a no-access page so that an overrun faults. Place puts the record in position before
 * a call; Tampered afterwards compares the protections with what Protect set up and restores them,
 * and CopyOut fetches the record. All of them rely on guard_, which stays null when the memory
 * could not be set up, and on size_ from the last Place.
 */
#include "PluginMemory.h"

#include <cstring>

namespace {

const DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
// Copy-on-write pages count as writable, since a write to one succeeds by giving the process its
// own copy.
const DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Walks the regions that cover the range; each must be committed with an access in
// allowed and without a guard page.
bool Accessible(const void* address, size_t size, DWORD allowed) {
  if (!address || size == 0) return false;
  const uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
  // A size that wraps round the address space would put end below the start and the loop would
  // pass without checking anything.
  if (end < reinterpret_cast<uintptr_t>(address)) return false;
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  while (at < end) {
    MEMORY_BASIC_INFORMATION region = {};
    if (!VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region)) return false;
    if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) || !(region.Protect & allowed)) return false;
    // Goes on at the region's end. A 4-byte range at 0x10FFE ends at 0x11002, so if a region stops
    // at 0x11000 the next one is queried too.
    at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace

bool CanRead(const void* address, size_t size) { return Accessible(address, size, kReadable); }
bool CanWrite(void* address, size_t size) { return Accessible(address, size, kWritable); }

bool CanReadLengthPrefixed(const unsigned char* text) {
  // The length byte must be checked before it is read. Length 0 is a case of its own because
  // CanRead refuses empty ranges.
  return CanRead(text, 1) && (text[0] == 0 || CanRead(text + 1, text[0]));
}

GuardedRecord::GuardedRecord() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  // Rounds the capacity up to whole pages, as protection works by page: 8192 bytes are two pages
  // of 4096, or one of 65536.
  const size_t room = (kCapacity + page_ - 1) / page_ * page_;
  base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, room + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD previous = 0;
  // guard_ is set only once the last page is really closed, so a null guard_ stands for either
  // failure.
  if (base_ && VirtualProtect(base_ + room, page_, PAGE_NOACCESS, &previous)) guard_ = base_ + room;
}

GuardedRecord::~GuardedRecord() {
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

// Needs a non-null guard_, which its callers check. A page found open is zeroed before it is
// closed again, because Tampered takes any non-zero byte there as a write.
void GuardedRecord::Protect() {
  DWORD previous = 0;
  VirtualProtect(base_, guard_ - base_, PAGE_READWRITE, &previous);
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQuery(guard_, &region, sizeof region) && region.Protect == PAGE_NOACCESS) return;
  VirtualProtect(guard_, page_, PAGE_READWRITE, &previous);
  std::memset(guard_, 0, page_);
  VirtualProtect(guard_, page_, PAGE_NOACCESS, &previous);
}

std::string GuardedRecord::Tampered(const std::string& record) {
  if (!guard_) return "";
  std::string what;
  MEMORY_BASIC_INFORMATION region = {};
  const unsigned char* first = guard_ - (size_ ? size_ : 1);
  // The region must reach guard_, or part of a record that spans pages has another protection. It
  // may run further if the next page was opened as well, hence less-than.
  if (VirtualQuery(first, &region, sizeof region) &&
      (region.Protect != PAGE_READWRITE || static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize < guard_)) {
    what = "changed the protection of the memory of its " + record + " with VirtualProtect";
  }
  if (VirtualQuery(guard_, &region, sizeof region) && region.Protect != PAGE_NOACCESS) {
    bool written = false;
    if (region.Protect & kReadable) {
      for (size_t i = 0; i < page_ && !written; ++i) written = guard_[i] != 0;
    }
    what = written ? "wrote past the end of its " + record + ", having made the no-access page after it accessible"
                   : "made the no-access page after its " + record + " accessible";
  }
  // Restores the protections but leaves the record's bytes alone, so CopyOut can follow; before
  // this, its read could fault on a room that was closed.
  Protect();
  return what;
}

void* GuardedRecord::Place(const void* record, size_t size) {
  if (!guard_ || size > kCapacity) return nullptr;
  Protect();  // a thread of the plug-in's may have changed it between calls
  size_ = size;
  std::memcpy(guard_ - size, record, size);
  // With guard_ at 0x12000 a 16-byte record starts at 0x11FF0 and its first byte too many is
  // 0x12000. The start is therefore only as aligned as the size allows.
  return guard_ - size;
}

// Writes as many bytes as the last Place took, so the destination must have that much room; before
// any Place it does nothing.
void GuardedRecord::CopyOut(void* record) const {
  if (guard_ && size_) std::memcpy(record, guard_ - size_, size_);
}

bool GuardedRecord::PastTheEnd(const void* address) const {
  const unsigned char* at = static_cast<const unsigned char*>(address);
  return guard_ && at >= guard_ && at < guard_ + page_;
}
