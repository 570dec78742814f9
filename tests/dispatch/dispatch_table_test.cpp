// The member table: every DISPID, name, kind and parameter list of the
// scripting surface, and name lookup.
#include "compat/dispatch/dispatch_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumvara::control {
namespace {

// One row of the expected member table: DISPID, name, kind, declared result type, and the
// parameter names and types in their order. Each row is compared field by field with a MemberInfo
// entry.
struct Expected {
  int dispid;
  const char* name;
  MemberKind kind;
  VarType type;
  std::vector<std::pair<std::string, VarType>> params;
};

// Short aliases keep each row below readable. None (kEmpty) as a result type marks a member that
// returns nothing.
constexpr VarType I4 = VarType::kI4;
constexpr VarType Str = VarType::kBstr;
constexpr VarType None = VarType::kEmpty;
constexpr MemberKind M = MemberKind::kMethod;
constexpr MemberKind P = MemberKind::kProperty;

// Built once on first call as a function-local static and returned by reference. Rows run in
// DISPID order 1 to 33, and the first test relies on that by comparing entry i with row i.
const std::vector<Expected>& ExpectedInterface() {
  static const std::vector<Expected> members = {
      {1,
       "PlayVideo",
       M,
       I4,
       {{"user", Str}, {"pwd", Str}, {"ip", Str}, {"port", I4}, {"streamid", I4}, {"audioid", I4}}},
      {2, "StopVideo", M, I4, {}},
      {3, "SetFocus", M, I4, {{"bFocus", I4}}},
      {4, "ShowMax", M, None, {}},
      {5, "ShowNormal", M, None, {}},
      {6, "SoundState", P, I4, {}},
      {7, "TalkState", P, I4, {}},
      {8, "RecordState", P, I4, {}},
      {9, "CapturePic", M, I4, {}},
      {10, "OpenSound", M, I4, {}},
      {11, "CloseSound", M, I4, {}},
      {12, "StartTalk", M, I4, {}},
      {13, "StopTalk", M, I4, {}},
      {14, "StartRecord", M, I4, {}},
      {15, "StopRecord", M, I4, {}},
      {16, "SetPath", M, None, {}},
      {17, "VideoState", P, I4, {}},
      {18, "RecFilePath", P, Str, {}},
      {19, "OnSearchCameras", M, None, {}},
      {20, "SetFlip", M, I4, {{"type", I4}}},
      {21, "SetOsd", M, I4, {{"osd", Str}}},
      {22, "RemoveOsd", M, I4, {}},
      {23, "UpdataSize", M, None, {}},
      {24, "RecFileLen", P, I4, {}},
      {25, "RecTimeLen", P, I4, {}},
      {26, "ReservedSpace", P, I4, {}},
      {27, "RecCover", P, I4, {}},
      {28, "SetRecordProperty", M, None, {{"fileLen", I4}, {"timeLen", I4}, {"reserved", I4}, {"cover", I4}}},
      {29,
       "SdRecordFilePlay",
       M,
       I4,
       {{"user", Str}, {"pwd", Str}, {"ServerIp", Str}, {"ServerPort", I4}, {"FileName", Str}, {"streamid", I4}}},
      {30, "SdRecordFileStop", M, I4, {}},
      {31, "SdRecordFileSetPos", M, I4, {{"pos", I4}}},
      {32, "SetAlias", M, I4, {{"alias", Str}}},
      {33, "GetVersion", M, I4, {}},
  };
  return members;
}

// Compares one table entry with one expected row. The parameter count is asserted before the loop,
// so params[i] never indexes past the actual list. Long parameters must report maxBytes 0; sizes
// are checked only for text parameters.
void ExpectMember(const MemberInfo& actual, const Expected& want) {
  // Tags every failure below with the member name, since the same helper runs for every interface
  // and event row.
  SCOPED_TRACE(want.name);
  EXPECT_EQ(actual.dispid, want.dispid);
  EXPECT_STREQ(actual.name, want.name);
  EXPECT_EQ(actual.kind, want.kind);
  EXPECT_EQ(actual.type, want.type);
  ASSERT_EQ(actual.params.size(), want.params.size());
  for (size_t i = 0; i < want.params.size(); ++i) {
    EXPECT_EQ(actual.params[i].name, want.params[i].first) << "parameter " << i;
    EXPECT_EQ(actual.params[i].type, want.params[i].second) << "parameter " << i;
    if (actual.params[i].type == VarType::kI4) {
      EXPECT_EQ(actual.params[i].maxBytes, 0u);
    }
  }
}

// Checks order as well as content: the table must hold exactly the 33 expected rows, in the same
// sequence, made up of 24 methods and 9 properties.
TEST(DispatchTable, InterfaceHasExactlyTheListedMethodsAndProperties) {
  const auto members = InterfaceMembers();
  ASSERT_EQ(members.size(), ExpectedInterface().size());
  for (size_t i = 0; i < members.size(); ++i) ExpectMember(members[i], ExpectedInterface()[i]);

  // The totals restate the split by kind: 24 M rows plus 9 P rows make up the 33 rows.
  const auto methods = std::count_if(members.begin(), members.end(), [](auto& m) { return m.kind == M; });
  const auto properties = std::count_if(members.begin(), members.end(), [](auto& m) { return m.kind == P; });
  EXPECT_EQ(methods, 24);
  EXPECT_EQ(properties, 9);
}

// Events live in their own table with DISPIDs starting again at 1. Neither event declares a result
// type.
TEST(DispatchTable, EventsAreTheTwoListed) {
  const auto events = EventMembers();
  ASSERT_EQ(events.size(), 2u);
  ExpectMember(events[0], {1, "MessageNotify", MemberKind::kEvent, None, {{"lType", I4}, {"lParame", I4}}});
  ExpectMember(events[1], {2,
                           "OnCameraSearched",
                           MemberKind::kEvent,
                           None,
                           {{"iStatus", I4},
                            {"pszDevName", Str},
                            {"pszIpAddr", Str},
                            {"iPort", I4},
                            {"iCmdPort", I4},
                            {"iDataPort", I4},
                            {"iIsSameSubNet", I4}}});
}

// Names are lowercased before the uniqueness check because name lookup ignores case, so
// "PlayVideo" and "playvideo" would count as a clash. A DISPID may repeat across the two tables
// but not within one.
TEST(DispatchTable, DispidsAndNamesAreUniqueWithinEachInterface) {
  for (auto members : {InterfaceMembers(), EventMembers()}) {
    std::set<int> ids;
    std::set<std::string> names;
    for (const MemberInfo& m : members) {
      EXPECT_TRUE(ids.insert(m.dispid).second) << m.dispid;
      std::string lower = m.name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_TRUE(names.insert(lower).second) << m.name;
    }
  }
  // Lookup covers both interfaces with one namespace of names.
  for (const MemberInfo& e : EventMembers()) {
    // Every event name is compared with every interface name, 2 × 33 comparisons.
    for (const MemberInfo& m : InterfaceMembers()) EXPECT_STRNE(e.name, m.name);
  }
}

// Every text (kBstr) parameter must appear in this map with its byte limit. The ASSERT catches an
// unlisted text parameter, and the final count catches a listed one that is gone. Keys pair the
// DISPID with the parameter name because user and pwd occur in two methods.
TEST(DispatchTable, StringParametersCarryTheirFieldSizes) {
  const std::map<std::pair<int, std::string>, size_t> want = {
      {{dispid::kPlayVideo, "user"}, 63},
      {{dispid::kPlayVideo, "pwd"}, 63},
      {{dispid::kPlayVideo, "ip"}, 63},
      {{dispid::kSdRecordFilePlay, "user"}, 63},
      {{dispid::kSdRecordFilePlay, "pwd"}, 63},
      {{dispid::kSdRecordFilePlay, "ServerIp"}, 63},
      {{dispid::kSdRecordFilePlay, "FileName"}, 511},
      {{dispid::kSetOsd, "osd"}, 127},
      {{dispid::kSetAlias, "alias"}, 63},
  };
  size_t seen = 0;
  for (const MemberInfo& m : InterfaceMembers()) {
    for (const ParamInfo& p : m.params) {
      if (p.type != VarType::kBstr) continue;
      auto it = want.find({m.dispid, p.name});
      ASSERT_NE(it, want.end()) << m.name << " " << p.name;
      EXPECT_EQ(p.maxBytes, it->second) << m.name << " " << p.name;
      ++seen;
    }
  }
  // Reaches 9 only when each listed parameter was met once. If one is missing, seen stays at 8.
  EXPECT_EQ(seen, want.size());
}

// The expected text includes its exact spacing, with two spaces between the two settings.
TEST(DispatchTable, SetFocusCarriesItsHelpText) {
  EXPECT_STREQ(FindInterfaceMember(dispid::kSetFocus)->help, "0:no focus  1:focus");
}

// Every listed DISPID resolves. 0, -1, 34 (one past the last) and 1000 return nullptr. FindEvent
// covers the event table separately, with 3 as its first missing id.
TEST(DispatchTable, FindByDispid) {
  for (const Expected& e : ExpectedInterface()) {
    const MemberInfo* m = FindInterfaceMember(e.dispid);
    ASSERT_NE(m, nullptr) << e.dispid;
    EXPECT_STREQ(m->name, e.name);
  }
  for (int missing : {0, -1, 34, 1000}) EXPECT_EQ(FindInterfaceMember(missing), nullptr) << missing;
  EXPECT_STREQ(FindEvent(2)->name, "OnCameraSearched");
  EXPECT_EQ(FindEvent(3), nullptr);
}

// LookupDispid searches both tables, so event names return their event DISPID (MessageNotify gives
// 1, the same number as PlayVideo), and -1 means no match. Only letter case is forgiven.
// Surrounding spaces, prefixes, suffixes, the empty string and the interface name "_DLumvara" all
// give -1. "UpdateSize" also misses, because the member is spelled UpdataSize.
TEST(DispatchTable, NameLookupIgnoresCaseAndNothingElse) {
  const struct {
    const char* name;
    int dispid;
  } cases[] = {
      {"PlayVideo", 1},    {"playvideo", 1},   {"PLAYVIDEO", 1},     {"GetVersion", 33},
      {"recfilepath", 18}, {"UpdataSize", 23}, {"MessageNotify", 1}, {"onCameraSearched", 2},
      {"UpdateSize", -1},  {"PlayVideo ", -1}, {" PlayVideo", -1},   {"", -1},
      {"Play", -1},        {"PlayVideoX", -1}, {"_DLumvara", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupDispid(c.name), c.dispid) << '"' << c.name << '"';
}

}  // namespace
}  // namespace lumvara::control
