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
  // After a call: what the plug-in did to the room's protection (VirtualProtect, from
  // a handler of its own or not), "" when nothing; the room's and the no-access
  // page's are put back either way, so that the host can write the next record.
  // record names the record: "PEvent (16 bytes)".
  std::string Tampered(const std::string& record);

  static const size_t kCapacity = 8192;

 private:
  // The room read-write up to the no-access page, which is empty and no-access.
  void Protect();

  unsigned char* base_ = nullptr;
  unsigned char* guard_ = nullptr;  // the first no-access byte
  size_t size_ = 0, page_ = 0;
};
