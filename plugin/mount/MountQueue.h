// Module MountQueue: what a protocol client has yet to send to its mount, in the
// order it goes. It cannot overflow and it drops no command: every entry has a key
// (what it sets: a member and, for a nudge, its axis), and the queue holds one entry
// per key. A newer command of a key takes the place of the queued one, since only
// the last site, time, target or rate asked for still matters; a state read that is
// already queued stays as it is (one pending read per member). Urgent entries (Stop,
// a nudge's release) go before all the others, in the order they came.
//
// The payload is the client's own (a request of its wire format); nothing here knows it.
#pragma once

#include "Text.h"

enum QueueClass : unsigned char {
  kQueueUrgent,   // sent before anything else, at once
  kQueueCommand,  // in order; a newer one of its key replaces it
  kQueueRead,     // in order; coalesced with a queued read of its key
};

struct QueueKey {
  const char* fName;  // a member or property
  long fWhich;        // an axis, or 0
};

inline bool SameKey(const QueueKey& inA, const QueueKey& inB) {
  return inA.fWhich == inB.fWhich && SameText(inA.fName, inB.fName);
}

template <typename Payload, int kSlots>
struct MountQueue {
  struct Entry {
    QueueClass fClass;
    QueueKey fKey;
    Payload fPayload;
  };
  Entry fEntries[kSlots];
  int fCount;

  void Clear() { fCount = 0; }
  bool Empty() const { return fCount == 0; }
  bool HasUrgent() const { return fCount && fEntries[0].fClass == kQueueUrgent; }

  // False only when kSlots is smaller than the client's keys: a fault of the client.
  bool Push(QueueClass inClass, const QueueKey& inKey, const Payload& inPayload) {
    // A read and a command of one key are different entries: the command sets what the read reads.
    const bool read = inClass == kQueueRead;
    for (int i = 0; i < fCount; ++i) {
      if (!SameKey(fEntries[i].fKey, inKey) || read != (fEntries[i].fClass == kQueueRead)) continue;
      if (read) return true;
      Remove(i);
      break;
    }
    if (fCount == kSlots) return false;
    int at = fCount;
    if (inClass == kQueueUrgent) {
      at = 0;
      while (at < fCount && fEntries[at].fClass == kQueueUrgent) ++at;
    }
    for (int i = fCount; i > at; --i) fEntries[i] = fEntries[i - 1];
    fEntries[at] = Entry{inClass, inKey, inPayload};
    ++fCount;
    return true;
  }

  const Entry* Front() const { return fCount ? &fEntries[0] : nullptr; }

  // The first entry, taken off the queue; false when there is none.
  bool Take(Entry* outEntry) {
    if (!fCount) return false;
    *outEntry = fEntries[0];
    Remove(0);
    return true;
  }

  void Remove(int inIndex) {
    for (int i = inIndex + 1; i < fCount; ++i) fEntries[i - 1] = fEntries[i];
    --fCount;
  }
};
