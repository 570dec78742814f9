/*
 * Checks that ParsePageRequest turns the page's JSON text into a PageRequest whose op and fields
 * match the message, and that ParseCalendarTime reads the date form used by the records request.
 * One test reads a valid message for each op. Another feeds malformed messages, each of which must
 * be refused with a non-empty problem. A third shows that a refused request still keeps its id.
 * Some ops are accepted without an id (mouse, delivery, painted), while create, propertyPage,
 * streamStats and records are refused without one.
 */
#include "apps/webhost/page_protocol.h"

#include <gtest/gtest.h>

namespace lumvara::webhost {
namespace {

// One PageRequest is reused across every parse, and each check looks only at the fields of the op
// just parsed.
TEST(PageProtocol, ReadsEachOp) {
  PageRequest r;
  std::string problem;
  ASSERT_TRUE(ParsePageRequest(R"({"id":1,"op":"create","width":640,"height":360})", &r, &problem)) << problem;
  EXPECT_EQ(r.op, PageOp::kCreate);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 360);

  // The arguments mix two strings, one of them empty, and a number, and all three are kept.
  ASSERT_TRUE(
      ParsePageRequest(R"({"id":2,"op":"call","control":3,"name":"PlayVideo","args":["a","",1]})", &r, &problem));
  EXPECT_EQ(r.op, PageOp::kCall);
  EXPECT_EQ(r.control, 3);
  EXPECT_EQ(r.name, "PlayVideo");
  EXPECT_EQ(r.args.size(), 3u);
  EXPECT_EQ(r.id.get<int>(), 2);

  ASSERT_TRUE(ParsePageRequest(R"({"id":3,"op":"put","control":1,"name":"RecFileLen","value":10})", &r, &problem));
  EXPECT_EQ(r.op, PageOp::kPut);
  EXPECT_EQ(r.value.get<int>(), 10);

  ASSERT_TRUE(ParsePageRequest(R"({"op":"mouse","control":1,"x":5,"y":6,"button":3,"clicks":1})", &r, &problem));
  EXPECT_EQ(r.op, PageOp::kMouse);
  EXPECT_EQ(r.button, 3);

  // `from` has no seconds and `to` has them, so both forms of calendar time are accepted inside a
  // request.
  ASSERT_TRUE(ParsePageRequest(R"({"id":4,"op":"records","ip":"127.0.0.1","port":8081,"user":"admin","pwd":"",
                                  "from":"2026-12-01T00:00","to":"2026-12-31T23:59:59"})",
                               &r, &problem))
      << problem;
  EXPECT_EQ(r.op, PageOp::kRecords);
  EXPECT_EQ(r.to.second, 59);
  EXPECT_EQ(r.from.month, 12);

  ASSERT_TRUE(ParsePageRequest(R"({"id":5,"op":"propertyPage","control":2,"width":400,"height":160})", &r, &problem))
      << problem;
  EXPECT_EQ(r.op, PageOp::kPropertyPage);
  EXPECT_EQ(r.width, 400);
  EXPECT_EQ(r.height, 160);

  // `path` is a choice of two words that maps to the `stream` flag: "stream" sets it and
  // "composed" clears it.
  ASSERT_TRUE(ParsePageRequest(R"({"op":"delivery","control":2,"path":"stream"})", &r, &problem)) << problem;
  EXPECT_EQ(r.op, PageOp::kDelivery);
  EXPECT_TRUE(r.stream);
  ASSERT_TRUE(ParsePageRequest(R"({"op":"delivery","control":2,"path":"composed"})", &r, &problem)) << problem;
  EXPECT_FALSE(r.stream);
  // 4294967295 is the largest 32-bit unsigned value; the refused list has 4294967296 and -1, so
  // `sequence` must fit in 32 unsigned bits.
  ASSERT_TRUE(ParsePageRequest(R"({"op":"painted","control":2,"sequence":4294967295})", &r, &problem)) << problem;
  EXPECT_EQ(r.op, PageOp::kPainted);
  EXPECT_EQ(r.sequence, 4294967295u);
  ASSERT_TRUE(ParsePageRequest(R"({"id":6,"op":"streamStats","control":2})", &r, &problem)) << problem;
  EXPECT_EQ(r.op, PageOp::kStreamStats);
}

TEST(PageProtocol, RefusesMalformedMessages) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      "{\"op\":\"create\",\"width\":10,\"height\":10}",               // no id
      "{\"id\":1,\"op\":\"launch\"}",                                 // unknown op
      "{\"id\":1,\"op\":\"create\",\"width\":0,\"height\":10}",       // zero size
      "{\"id\":1,\"op\":\"create\",\"width\":100000,\"height\":10}",  // too large
      "{\"id\":1,\"op\":\"create\",\"width\":1.5,\"height\":10}",     // not an integer
      "{\"id\":1,\"op\":\"call\",\"name\":\"StopVideo\"}",            // no control
      "{\"id\":1,\"op\":\"call\",\"control\":1}",                     // no name
      "{\"id\":1,\"op\":\"call\",\"control\":1,\"name\":\"X\",\"args\":{}}",
      "{\"id\":1,\"op\":\"put\",\"control\":1,\"name\":\"SoundState\"}",
      "{\"op\":\"mouse\",\"control\":1,\"x\":-1,\"y\":0,\"button\":1,\"clicks\":1}",
      "{\"op\":\"mouse\",\"control\":1,\"x\":1,\"y\":0,\"button\":4,\"clicks\":1}",
      "{\"op\":\"key\",\"control\":1,\"key\":\"Enter\"}",
      "{\"op\":\"propertyPage\",\"control\":1,\"width\":400,\"height\":160}",  // no id
      "{\"id\":1,\"op\":\"propertyPage\",\"control\":1,\"width\":0,\"height\":160}",
      "{\"id\":1,\"op\":\"records\",\"ip\":\"127.0.0.1\",\"port\":8081,\"user\":\"a\",\"pwd\":\"\","
      "\"from\":\"yesterday\",\"to\":\"2026-12-31T23:59\"}",
      "{\"op\":\"delivery\",\"control\":1,\"path\":\"mpeg\"}",
      "{\"op\":\"delivery\",\"control\":1}",
      "{\"op\":\"painted\",\"control\":1,\"sequence\":-1}",
      "{\"op\":\"painted\",\"control\":1,\"sequence\":4294967296}",
      "{\"op\":\"streamStats\",\"control\":1}",  // no id
      "{\"id\":1,\"op\":\"records\",\"ip\":\"127.0.0.1\",\"port\":70000,\"user\":\"a\",\"pwd\":\"\","
      "\"from\":\"2026-12-01T00:00\",\"to\":\"2026-12-31T23:59\"}",
  };
  // A fresh request and problem each time, so text left over from an earlier case cannot make
  // `problem` look filled.
  for (const char* text : bad) {
    PageRequest r;
    std::string problem;
    EXPECT_FALSE(ParsePageRequest(text, &r, &problem)) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

// The call has no name and is refused, yet its id 9 stays in the request, so the reply can be
// matched to it.
TEST(PageProtocol, KeepsTheIdOfARefusedRequestSoThePageHearsWhy) {
  PageRequest r;
  std::string problem;
  EXPECT_FALSE(ParsePageRequest(R"({"id":9,"op":"call","control":1})", &r, &problem));
  EXPECT_EQ(r.id.get<int>(), 9);
}

// The form is YYYY-MM-DDTHH:MM with optional :SS. Month 13, day 0, hour 24, second 60, a space for
// the T, a two-digit year and a non-digit are each refused.
TEST(PageProtocol, CalendarTimes) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-12-10T10:20", true},     {"2026-12-10T10:20:30", true}, {"2026-13-10T10:20", false},
      {"2026-12-00T10:20", false},    {"2026-12-10T24:00", false},   {"2026-12-10 10:20", false},
      {"2026-12-10T10:20:60", false}, {"26-12-10T10:20", false},     {"2026-12-10T10:2x", false},
  };
  for (const Case& c : cases) {
    CalendarTime t;
    EXPECT_EQ(ParseCalendarTime(c.text, &t), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace lumvara::webhost
