// The Alpaca client's HTTP reading and ids, and the layer's command queue, by
// themselves: the cases a server or a flood of commands would take long to play.
#include <gtest/gtest.h>

#include <string>

#include "AlpacaHttp.h"
#include "MountQueue.h"
#include "RateSteps.h"

namespace {

struct ReplyCase {
  const char* name;
  const char* bytes;
  int status;
  const char* body;
};

// Read whole, in one piece and byte by byte: the reply is the one after any interim
// reply, a long header is no fault, and line ends around a reply are not more reply.
TEST(AlpacaHttpTest, RepliesThatServersReallySendAreRead) {
  const std::string longHeader = "X-Padding: " + std::string(700, 'p') + "\r\n";
  const std::string withLong = "HTTP/1.1 200 OK\r\n" + longHeader + "Content-Length: 2\r\n\r\n{}";
  const ReplyCase cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"two interims", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 400 Bad\r\n"
                       "Content-Length: 3\r\n\r\nbad", 400, "bad"},
      {"a header over 511 bytes", withLong.c_str(), 200, "{}"},
      {"a line end after it", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}\r\n", 200, "{}"},
      {"a line end before it", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      // A chunk's size is hexadecimal: 1c is 28 bytes.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1c\r\n{\"Value\":\"abcdefghijklmnop\"}\r\n0\r\n\r\n",
       200, "{\"Value\":\"abcdefghijklmnop\"}"},
  };
  static HttpResponse response;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bytes;
    for (const bool oneByOne : {false, true}) {
      HttpBegin(&response);
      bool ok = true;
      if (oneByOne) {
        for (char b : bytes) ok = ok && HttpFeed(&response, &b, 1);
      } else {
        ok = HttpFeed(&response, bytes.data(), static_cast<long>(bytes.size()));
      }
      EXPECT_TRUE(ok) << response.fFault;
      EXPECT_EQ(response.fPhase, kHttpDone);
      EXPECT_EQ(response.fStatus, c.status);
      EXPECT_STREQ(response.fBody, c.body);
    }
  }
  // More than line ends after a reply is still a fault.
  HttpBegin(&response);
  const std::string twice = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}HTTP/1.1";
  EXPECT_FALSE(HttpFeed(&response, twice.data(), static_cast<long>(twice.size())));
}

// ClientTransactionID is a uint32 that never reads 0; ErrorNumber and the echoed id
// convert only when they are whole numbers in range.
TEST(AlpacaHttpTest, TransactionIdsRunTheWholeUint32AndNumbersOutOfRangeAreRefused) {
  EXPECT_EQ(NextTransactionId(0), 1ul);
  EXPECT_EQ(NextTransactionId(2147483647ul), 2147483648ul);
  EXPECT_EQ(NextTransactionId(4294967295ul), 1ul);
  BoundedText text;
  TextClear(&text);
  TextAppendUnsigned(&text, NextTransactionId(2147483647ul));
  EXPECT_STREQ(text.fText, "2147483648");
  struct Number {
    double value;
    bool whole;
  };
  const Number numbers[] = {{1031, true}, {-2147483648.0, true}, {2147483648.0, false}, {1e300, false},
                            {2.5, false}, {0.0 / 0.0, false}};
  for (const Number& n : numbers) {
    EXPECT_EQ(WholeNumberIn(n.value, -2147483648.0, 2147483647.0), n.whole) << n.value;
  }
}

struct Step {
  QueueClass kind;
  const char* name;
  long which;
  int payload;
};

struct QueueCase {
  const char* name;
  std::vector<Step> pushed;
  std::vector<int> order;  // the payloads as taken
};

// Urgent entries go first in their order; a newer command of a key replaces the
// queued one, a read of a queued read is coalesced, a read and a command of one
// member are both kept; the queue holds one entry a key, however many are pushed.
TEST(MountQueueTest, UrgentFirstOneEntryAKeyAndNothingElseLost) {
  const QueueCase cases[] = {
      {"stop behind commands", {{kQueueCommand, "sitelatitude", 0, 1}, {kQueueRead, "declination", 0, 2},
                                {kQueueUrgent, "abortslew", 0, 3}}, {3, 1, 2}},
      {"urgent in their order", {{kQueueCommand, "tracking", 0, 1}, {kQueueUrgent, "abortslew", 0, 2},
                                 {kQueueUrgent, "moveaxis", 1, 3}}, {2, 3, 1}},
      {"a release replaces its press", {{kQueueCommand, "moveaxis", 0, 1}, {kQueueCommand, "moveaxis", 1, 2},
                                        {kQueueUrgent, "moveaxis", 0, 3}}, {3, 2}},
      {"a newer site goes after the rest", {{kQueueCommand, "sitelatitude", 0, 1}, {kQueueCommand, "utcdate", 0, 2},
                                            {kQueueCommand, "sitelatitude", 0, 3}}, {2, 3}},
      {"reads coalesce", {{kQueueRead, "rightascension", 0, 1}, {kQueueRead, "declination", 0, 2},
                          {kQueueRead, "rightascension", 0, 3}}, {1, 2}},
      {"a read and a command of one member", {{kQueueCommand, "connected", 0, 1}, {kQueueRead, "connected", 0, 2}},
       {1, 2}},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    static MountQueue<int, 4> queue;
    queue.Clear();
    for (const Step& step : c.pushed) EXPECT_TRUE(queue.Push(step.kind, QueueKey{step.name, step.which}, step.payload));
    std::vector<int> taken;
    MountQueue<int, 4>::Entry entry;
    while (queue.Take(&entry)) taken.push_back(entry.fPayload);
    EXPECT_EQ(taken, c.order);
  }
  // A flood of one key's commands takes one slot.
  static MountQueue<int, 2> small;
  small.Clear();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(small.Push(kQueueCommand, QueueKey{"sitelatitude", 0}, i));
  ASSERT_TRUE(small.Push(kQueueUrgent, QueueKey{"abortslew", 0}, 1000));
  MountQueue<int, 2>::Entry entry;
  ASSERT_TRUE(small.Take(&entry));
  EXPECT_EQ(entry.fPayload, 1000);
  ASSERT_TRUE(small.Take(&entry));
  EXPECT_EQ(entry.fPayload, 99);
}

struct RatesCase {
  const char* name;
  std::vector<RateRange> ranges;  // in multiples of the sidereal rate
  std::vector<std::string> steps;
};

// The useful steps of a mount's ranges: the ladder's rates that a range holds, a range
// of one rate (or of none of the ladder's) by its fastest, the fastest of all always,
// slowest first; more than the list holds are thinned, both ends kept.
TEST(RateStepsTest, TheRangesGiveGuideCentreFindAndSlewSteps) {
  std::vector<RateRange> many;
  for (int i = 1; i <= 12; ++i) many.push_back({i * 10.0, i * 10.0});
  const RatesCase cases[] = {
      {"one range, 1x to 800x", {{1, 800}}, {"1x (0.0042\xC2\xB0/s)", "8x (0.033\xC2\xB0/s)", "32x (0.13\xC2\xB0/s)",
                                             "128x (0.53\xC2\xB0/s)", "800x (3.3\xC2\xB0/s)"}},
      {"from 0, and one rate apart", {{0, 119.67}, {478.7, 478.7}},
       {"0.5x (0.0021\xC2\xB0/s)", "1x (0.0042\xC2\xB0/s)", "8x (0.033\xC2\xB0/s)", "32x (0.13\xC2\xB0/s)",
        "479x (2.0\xC2\xB0/s)"}},
      {"single rates only", {{800, 800}, {2, 2}, {16, 16}}, {"2x (0.0084\xC2\xB0/s)", "16x (0.067\xC2\xB0/s)",
                                                            "800x (3.3\xC2\xB0/s)"}},
      {"a range between the ladder's rates", {{2, 6}, {300, 600}}, {"6x (0.025\xC2\xB0/s)", "600x (2.5\xC2\xB0/s)"}},
      {"no rate but 0", {{0, 0}}, {}},
      {"more than the list holds", many, {"10x (0.042\xC2\xB0/s)", "20x (0.084\xC2\xB0/s)", "40x (0.17\xC2\xB0/s)",
                                          "50x (0.21\xC2\xB0/s)", "70x (0.29\xC2\xB0/s)", "80x (0.33\xC2\xB0/s)",
                                          "100x (0.42\xC2\xB0/s)", "120x (0.50\xC2\xB0/s)"}},
  };
  for (const RatesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RateRange> ranges = c.ranges;
    for (RateRange& range : ranges) {
      range.fMinimum *= kSiderealDegreesPerSecond;
      range.fMaximum *= kSiderealDegreesPerSecond;
    }
    double rates[8];
    const int count = RateSteps(ranges.data(), static_cast<int>(ranges.size()), rates, 8);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      RateStepName(rates[i], name, sizeof name);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.steps);
  }
}

}  // namespace
