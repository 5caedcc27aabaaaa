// Memory shared with a plug-in: the records the host hands over, placed so that a
// write past their end faults at once, and checks of the pointers a plug-in hands
// back before the host reads or writes through them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// True when every byte of [address, address + size) is committed and readable
// (writable) now. Null and empty ranges are not.
bool CanRead(const void* address, size_t size);
bool CanWrite(void* address, size_t size);
// A length-prefixed text that is readable whole: its length byte and that many characters.
bool CanReadLengthPrefixed(const unsigned char* text);

// Room for one record at a time, its last byte just before a no-access page.
class GuardedRecord {
 public:
  GuardedRecord();
  ~GuardedRecord();
  GuardedRecord(const GuardedRecord&) = delete;
  GuardedRecord& operator=(const GuardedRecord&) = delete;

  // Copies size bytes in (size at most kCapacity) and answers where they now are;
  // null when the room could not be made.
  void* Place(const void* record, size_t size);
  // Copies the placed record back out.
  void CopyOut(void* record) const;
  // Whether an address lies in the no-access page just past the placed record.
  bool PastTheEnd(const void* address) const;

  static const size_t kCapacity = 8192;

 private:
  unsigned char* base_ = nullptr;
  unsigned char* guard_ = nullptr;  // the first no-access byte
  size_t size_ = 0, page_ = 0;
};
