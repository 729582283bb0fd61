/*
 * Checks the shared client base TMySQLAPI without a server, by putting TFakeApi in the place of a
 * vendor library. A version text goes in through Check, CheckMySQLLib turns it into a client
 * generation, and generation and version then decide how raw column records are read and how bind
 * records are laid out. The tests supply hand-built records through the fake's fields and inspect
 * what reaches its overridden calls. An instance that never ran the check stays in the Direct
 * generation, so the order of calls matters. The last tests cover the type mapping and the decimal
 * text of parameters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "VendorLayout.h"
#include "core/MemData.h"
#include "mysql/client/MySqlApi.h"
#include "platform/FMTBcd.h"
#include "platform/FormatSettings.h"

namespace nx {
namespace {

// A vendor library as the base class sees it: the few calls the base makes.
class TFakeApi : public TMySQLAPI {
 public:
  std::u16string ClientInfo = u"10.11.19";
  // Not owned: it points at a record kept alive by the test. Null plays a library that has no
  // record for the column.
  const void* Field = nullptr;
  uint32_t NumFields = 0;
  // An empty list makes mysql_fetch_lengths return null; otherwise the caller gets a pointer into
  // this vector, so do not resize it during a call.
  std::vector<TMyCULong> Lengths;
  std::vector<std::pair<TMySqlOption, int32_t>> Options;
  // Receives the record pointer of both parameter and result binds. Set it before any bind,
  // because calling an empty std::function throws.
  std::function<uint8_t(void*)> OnBind;

  bool mysql_isservererror(PMYSQL) override { return true; }
  bool mysql_stmt_isservererror(PMYSQL_STMT) override { return true; }
  std::u16string mysql_get_client_info() override { return ClientInfo; }
  void* mysql_fetch_field_direct(PMYSQL_RES, uint32_t) override {
    return const_cast<void*>(Field);
  }
  uint32_t mysql_num_fields(PMYSQL_RES) override { return NumFields; }
  TMyCULong* mysql_fetch_lengths(PMYSQL_RES) override {
    return Lengths.empty() ? nullptr : Lengths.data();
  }
  // Stores a copy of the value in call order, as the argument is a reference to a variable of the
  // caller.
  int32_t mysql_options(PMYSQL, TMySqlOption option, int32_t& arg) override {
    Options.emplace_back(option, arg);
    return 0;
  }
  uint8_t mysql_stmt_bind_param(PMYSQL_STMT, void* bnd) override { return OnBind(bnd); }
  uint8_t mysql_stmt_bind_result(PMYSQL_STMT, void* bnd) override { return OnBind(bnd); }

  // The version has to be in place first, because CheckMySQLLib asks for it through
  // mysql_get_client_info.
  void Check(const std::u16string& version) {
    ClientInfo = version;
    CheckMySQLLib();
  }
};

// Returns the message so that a test can compare it whole. If nothing is thrown, the fixed text
// makes that comparison fail, and an exception of another kind passes through and fails the test
// by itself.
std::string AssertText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "no assertion failure";
}

// ---------------------------------------------------------------------------

TEST(ClientGeneration, ChosenByTheClientVersion) {
  // The split inside 4.1 is the delicate one: 4.1.0 has a generation of its own, while 4.1.22
  // already belongs to the newest, together with 5, 6 and 10.
  struct {
    const char16_t* version;
    TClientStructVer expected;
  } const cases[] = {{u"3.23.58", cv3},  {u"4.0.27", cv4},      {u"4.1.0", cv410},
                     {u"4.1.22", cv411}, {u"5.0.96", cv411},    {u"6.0.11-alpha", cv411},
                     {u"10.11.19", cv411}, {u"5.5.5-10.3.7-MariaDB", cv411}};
  for (const auto& c : cases) {
    TFakeApi api;
    api.Check(c.version);
    // Six characters are within bounds for every entry: the shortest, 4.1.0, has five and its
    // terminator.
    EXPECT_EQ(api.ClientStructVer(), c.expected) << std::string(c.version, c.version + 6);
    EXPECT_EQ(api.ClientVer(), c.version);
  }
}

TEST(ClientGeneration, UnknownMajorVersionsAreRefused) {
  // Majors below, between and above the accepted ones: 2 lies under 3, 7 and 8 fall between 6 and
  // 10, and 11 is past 10.
  for (const char16_t* v : {u"8.0.33", u"2.1.1", u"7.0.0", u"11.4.2"}) {
    TFakeApi api;
    try {
      api.Check(v);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid client version");
    }
  }
}

TEST(ClientGeneration, TheInstalledVendorLibraryIsTheNewestGeneration) {
  TFakeApi api;
  const std::string v = test::VendorClientVersion();
  api.Check(std::u16string(v.begin(), v.end()));
  EXPECT_EQ(api.ClientStructVer(), cv411);
}

// Every connect checks the library again while other connections bind
// records on every execute: what the load learned stays where it is, so a
// reader never meets it half written (the ThreadSanitizer run sees the
// calls race when it does not).
TEST(ClientGenerationConcurrent, CheckingAgainLeavesWhatTheLoadLearnedInPlace) {
  TFakeApi api;
  api.Check(u"10.11.19");
  // The address of the text, not its content: storing an equal text in a new buffer would still
  // pull it away from a reader, and comparing addresses reveals that.
  const char16_t* learned = api.ClientVer().data();
  std::atomic<bool> checking{true};
  std::atomic<int> wrongLayout{0};
  std::vector<std::thread> binders;
  for (int t = 0; t < 4; ++t)
    binders.emplace_back([&] {
      // Records and scratch space belong to the thread, so the api object is the one thing the
      // threads share apart from the atomics.
      TMYSQL_BINDS bnds(2);
      TMYSQL_BINDS503 scratch;
      // Stops after 2000 rounds, or as soon as the main thread is done, but not before 50, so
      // every binder does some work even if it starts late. The expected address lies in scratch
      // because 10.11.19 needs converted records; a pointer to anything else means that the layout
      // was chosen wrongly.
      for (int i = 0; i < 2000 && (checking || i < 50); ++i)
        if (api.PinBinds(bnds, 1, scratch) != &scratch[1]) ++wrongLayout;
    });
  int moved = 0;
  for (int i = 0; i < 500; ++i) {
    api.CheckMySQLLib();
    if (api.ClientVer().data() != learned) ++moved;
  }
  // Lets the binders finish early. They must be joined before the counters are judged and before
  // api goes out of scope.
  checking = false;
  for (std::thread& t : binders) t.join();
  EXPECT_EQ(wrongLayout, 0);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(api.ClientVer(), u"10.11.19");
  EXPECT_EQ(api.ClientStructVer(), cv411);
}

// ---------------------------------------------------------------------------
// Column records of every generation

struct TFieldCase {
  // Becomes the suffix of the test name, so it has to be unique and limited to letters, digits and
  // underscores.
  const char* name;
  const char16_t* version;
  // Builds the raw bytes as a library of that version would hand them out. Each generation has its
  // own struct, which is why the case carries bytes and not a common type.
  std::function<std::vector<uint8_t>()> record;
  TMYSQL_FIELD expected;
};

// Copies the struct's bytes, pointers included but not the texts behind them. Those must outlive
// the copy, hence the file-level arrays below.
template <class T>
std::vector<uint8_t> Bytes(const T& rec) {
  std::vector<uint8_t> b(sizeof rec);
  std::memcpy(b.data(), &rec, sizeof rec);
  return b;
}

char kName[] = "alias", kOrgName[] = "col", kTable[] = "t", kOrgTable[] = "tab", kEmpty[] = "",
     kDb[] = "db";

// Takes just the three values that vary between generations. The rest is the same for all cases,
// so a field read at a wrong offset shows up as a difference.
TMYSQL_FIELD Expected(std::string org, std::string orgTable, int32_t charset) {
  TMYSQL_FIELD f;
  f.Name = "alias";
  f.OrgName = std::move(org);
  f.Table = "t";
  f.OrgTable = std::move(orgTable);
  f.Flags = 0x4021;
  f.MyType = FIELD_TYPE_VAR_STRING;
  f.LengthInBytes = 400;
  f.CharsetNr = charset;
  f.Decimals = 31;
  return f;
}

class FieldRecords : public testing::TestWithParam<TFieldCase> {};

TEST_P(FieldRecords, NormalisedByGeneration) {
  const TFieldCase& c = GetParam();
  TFakeApi api;
  api.Check(c.version);
  const std::vector<uint8_t> rec = c.record();
  // Points into rec, which therefore has to live until the record has been read.
  api.Field = rec.data();
  const TMYSQL_FIELD f = api._mysql_fetch_field_direct(nullptr, 0, false);
  EXPECT_EQ(f.Name, c.expected.Name);
  EXPECT_EQ(f.OrgName, c.expected.OrgName);
  EXPECT_EQ(f.Table, c.expected.Table);
  EXPECT_EQ(f.OrgTable, c.expected.OrgTable);
  EXPECT_EQ(f.Flags, c.expected.Flags);
  EXPECT_EQ(f.MyType, c.expected.MyType);
  EXPECT_EQ(f.LengthInBytes, c.expected.LengthInBytes);
  EXPECT_EQ(f.CharsetNr, c.expected.CharsetNr);
  EXPECT_EQ(f.Decimals, c.expected.Decimals);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, FieldRecords,
    testing::Values(
        TFieldCase{"cv3", u"3.23.58",
                   [] {
                     // The oldest layout knows neither an original column name, an original table
                     // nor a character set. The column's own name stands in for the first, and the
                     // others come back as an empty text and 0.
                     MYSQL_FIELD_cv3 r{};
                     r.name = kName, r.table = kTable, r.type = FIELD_TYPE_VAR_STRING;
                     r.length = 400, r.flags = 0x4021, r.decimals = 31;
                     return Bytes(r);
                   },
                   Expected("alias", "", 0)},
        TFieldCase{"cv4", u"4.0.27",
                   [] {
                     MYSQL_FIELD_cv4 r{};
                     r.name = kName, r.table = kTable, r.org_table = kOrgTable, r.db = kDb;
                     // max_length differs from length on purpose: 400 must come back, not 9.
                     r.length = 400, r.max_length = 9, r.flags = 0x4021, r.decimals = 31;
                     r.type = FIELD_TYPE_VAR_STRING;
                     return Bytes(r);
                   },
                   Expected("alias", "tab", 0)},
        TFieldCase{"cv410_empty_org_name", u"4.1.0",
                   [] {
                     MYSQL_FIELD_cv410 r{};
                     // Here the original name exists but is empty, which is treated like a missing
                     // one, so OrgName becomes "alias". The character set is now available and
                     // passed on.
                     r.name = kName, r.org_name = kEmpty, r.table = kTable, r.org_table = kOrgTable;
                     r.length = 400, r.flags = 0x4021, r.decimals = 31, r.charsetnr = 33;
                     r.type = FIELD_TYPE_VAR_STRING;
                     return Bytes(r);
                   },
                   Expected("alias", "tab", 33)},
        TFieldCase{"cv411", u"10.11.19",
                   [] {
                     MYSQL_FIELD_cv411 r{};
                     // With an original name present nothing is replaced: OrgName is "col"
                     // although the column is shown as "alias".
                     r.name = kName, r.org_name = kOrgName, r.table = kTable;
                     r.org_table = kOrgTable, r.db = kDb;
                     r.length = 400, r.max_length = 12, r.flags = 0x4021, r.decimals = 31;
                     r.charsetnr = 45, r.type = FIELD_TYPE_VAR_STRING;
                     return Bytes(r);
                   },
                   Expected("col", "tab", 45)}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(FieldRecords, MissingRecordIsAnAssertionFailure) {
  TFakeApi api;
  api.Check(u"10.11.19");
  EXPECT_EQ(AssertText([&] { api._mysql_fetch_field_direct(nullptr, 3, false); }),
            "Assertion failure (MySqlApi, line 1081)");
}

TEST(FieldRecords, DirectGenerationIsNotAVendorLayout) {
  TFakeApi api;  // no CheckMySQLLib: cvDirect
  MYSQL_FIELD_cv411 r{};
  // The record is valid, so the exception can only come from the generation and not from a null
  // pointer.
  api.Field = &r;
  EXPECT_THROW(api._mysql_fetch_field_direct(nullptr, 0, false), Exception);
}

// ---------------------------------------------------------------------------

TEST(SetTimeout, BothTimeoutsForNewerGenerationsOnly) {
  // A timeout of 0 is replaced by 31536000 seconds, which is 365 days, instead of being passed on.
  // Generations cv3 and cv4 get no option at all, whatever the value.
  struct {
    const char16_t* version;  // nullptr: Direct
    int32_t timeout;
    int32_t expected;  // 0: nothing set
  } const cases[] = {{u"10.11.19", 0, 31536000}, {u"4.1.22", 30, 30}, {u"4.1.0", 5, 5},
                     {nullptr, 0, 31536000},     {u"4.0.27", 30, 0},  {u"3.23.58", 0, 0}};
  for (const auto& c : cases) {
    TFakeApi api;
    if (c.version) api.Check(c.version);
    api.SetTimeout(nullptr, c.timeout);
    if (c.expected == 0) {
      EXPECT_TRUE(api.Options.empty());
      continue;
    }
    ASSERT_EQ(api.Options.size(), 2u);
    EXPECT_EQ(api.Options[0], std::make_pair(MYSQL_OPT_READ_TIMEOUT, c.expected));
    EXPECT_EQ(api.Options[1], std::make_pair(MYSQL_OPT_WRITE_TIMEOUT, c.expected));
  }
}

// ---------------------------------------------------------------------------
// Bind records

TMYSQL_BINDS SampleBinds(TMyCULong* lens, uint8_t* nulls, void* data) {
  // The records point into the caller's arrays, which must live as long as the returned vector is
  // in use. Pointers and lengths differ per index, so mixing up two records can be noticed.
  TMYSQL_BINDS b(2);
  // Clears the fields not set below as well, so that the library sees no leftover bytes.
  std::memset(b.data(), 0, b.size() * sizeof(MYSQL_BIND));
  for (size_t i = 0; i < 2; ++i) {
    b[i].length = &lens[i];
    b[i].is_null = &nulls[i];
    b[i].buffer = static_cast<uint8_t*>(data) + i;
    b[i].buffer_type = i == 0 ? FIELD_TYPE_LONGLONG : FIELD_TYPE_VAR_STRING;
    b[i].buffer_length = 8 + i;
    b[i].offset = 3;
    b[i].internal_length = 4;
    b[i].param_number = 1;  // must not reach the library's flags
    b[i].pack_length = 2;
    b[i].is_unsigned = 1;
    b[i].long_data_used = 1;
    b[i].internal_is_null = 1;
  }
  return b;
}

// Records change their layout with 5.0.3. Before that the caller's array is handed over as it is;
// from there on a converted copy goes to the library.
TEST(BindRecords, LayoutChosenByClientVersion) {
  struct {
    const char16_t* version;
    bool converted;
  } const cases[] = {{u"5.0.2", false}, {u"5.0.3", true},  {u"5.1.0", true},
                     {u"10.0.2", false}, {u"10.11.19", true}, {u"4.1.22", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version, c.version + 5));
    TFakeApi api;
    api.Check(c.version);
    TMyCULong lens[2] = {};
    uint8_t nulls[2] = {};
    uint8_t data[16] = {};
    TMYSQL_BINDS b = SampleBinds(lens, nulls, data);
    void* seen = nullptr;
    MYSQL_BIND503 second{};
    api.OnBind = [&](void* bnd) {
      seen = bnd;
      // Copied during the call, since the converted array need not exist once the bind has
      // returned. The second record is taken because a wrong record size does not show at index 0
      // but does from index 1 on.
      if (c.converted) second = static_cast<MYSQL_BIND503*>(bnd)[1];
      return uint8_t{0};
    };
    EXPECT_EQ(api._mysql_stmt_bind_param(nullptr, b), 0);
    if (!c.converted) {
      EXPECT_EQ(seen, b.data());
      continue;
    }
    EXPECT_NE(seen, b.data());
    EXPECT_EQ(second.length, &lens[1]);
    EXPECT_EQ(second.is_null, &nulls[1]);
    EXPECT_EQ(second.buffer, data + 1);
    EXPECT_EQ(second.buffer_type, FIELD_TYPE_VAR_STRING);
    EXPECT_EQ(second.buffer_length, 9u);
    EXPECT_EQ(second.offset, 3u);
    // Some fields change their name on the way: internal_length arrives as length_value, and
    // internal_is_null as is_null_value.
    EXPECT_EQ(second.length_value, 4u);
    EXPECT_EQ(second.pack_length, 2u);
    EXPECT_EQ(second.is_unsigned, 1);
    EXPECT_EQ(second.long_data_used, 1);
    EXPECT_EQ(second.is_null_value, 1);
    EXPECT_EQ(second.flags, 0u);
    // The source records have nothing to fill these pointers from, so they must arrive as null and
    // not as stray bytes.
    EXPECT_EQ(second.error, nullptr);
    EXPECT_EQ(second.extension, nullptr);
  }
}

TEST(BindRecords, EmptyArrayBindsNothing) {
  TFakeApi api;
  api.Check(u"10.11.19");
  TMYSQL_BINDS none;
  // Starts as a non-null address, so the null checked below must really have come from the bind
  // call.
  void* seen = &none;
  api.OnBind = [&](void* bnd) {
    seen = bnd;
    return uint8_t{0};
  };
  api._mysql_stmt_bind_result(nullptr, none);
  EXPECT_EQ(seen, nullptr);
  TMYSQL_BINDS503 scratch;
  // The second argument is an index, and an empty array has no element 1, so the call is refused
  // instead of returning a pointer past the end.
  EXPECT_THROW(api.PinBinds(none, 1, scratch), ArgumentException);
}

// Two connections binding at the same time each hand their own records to
// the library.
TEST(BindRecords, ConcurrentBindsDoNotShareRecords) {
  TFakeApi api;
  api.Check(u"10.11.19");
  std::atomic<int> mismatches{0};
  api.OnBind = [&](void* bnd) {
    const auto* r = static_cast<const MYSQL_BIND503*>(bnd);
    // Every record of one bind carries the tag of its thread. The yield invites the other thread
    // in between this read and the loop; with shared storage its tag would then turn up in some of
    // the four records.
    const TMyCULong expected = r[0].buffer_length;
    std::this_thread::yield();
    for (int i = 0; i < 4; ++i)
      if (r[i].buffer_length != expected) ++mismatches;
    return uint8_t{0};
  };
  // Both workers use the same api object but build their own records, one tagged 1 and the other
  // 2.
  auto worker = [&](TMyCULong tag) {
    for (int n = 0; n < 2000; ++n) {
      TMYSQL_BINDS b(4);
      std::memset(b.data(), 0, b.size() * sizeof(MYSQL_BIND));
      for (auto& r : b) r.buffer_length = tag;
      api._mysql_stmt_bind_param(nullptr, b);
    }
  };
  std::thread t1(worker, 1), t2(worker, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---------------------------------------------------------------------------
// Vendor rows

TEST(VendorRows, ValuesAndLengths) {
  TFakeApi api;
  api.Check(u"10.11.19");
  const char* row[] = {"abc", nullptr, "xy"};
  PMYSQL_ROW r = row;
  EXPECT_FALSE(api._mysql_fetch_value_is_null(r, 0));
  EXPECT_TRUE(api._mysql_fetch_value_is_null(r, 1));
  EXPECT_EQ(api._mysql_fetch_value_ptr(nullptr, r, 2), row[2]);
  EXPECT_EQ(api._mysql_fetch_value_str(r, 0), "abc");

  char str[4] = {'#', '#', '#', '#'};
  // Copies at most two characters and adds the terminator, so the target needs one byte more than
  // the limit. With a limit of 3, the shorter "xy" ends at its own terminator.
  api._mysql_fetch_value_to_str(r, 0, str, 2);
  EXPECT_EQ(std::string(str, 3), std::string("ab\0", 3));
  api._mysql_fetch_value_to_str(r, 2, str, 3);
  EXPECT_STREQ(str, "xy");

  TBytes buff(5, 0);
  // Writes three bytes from position 2 and leaves those before it alone. Moved to position 3 they
  // would need 3 + 3 = 6 bytes in a buffer of 5, and the call throws.
  api._mysql_fetch_value_to_buff(r, 0, buff, 2, 3);
  EXPECT_EQ(buff, (TBytes{0, 0, 'a', 'b', 'c'}));
  EXPECT_THROW(api._mysql_fetch_value_to_buff(r, 0, buff, 3, 3), ArgumentException);

  // Starts at -1 to prove that it is written: vendor values are returned by direct pointer, so the
  // offset is 0.
  int32_t off = -1;
  EXPECT_EQ(api._mysql_fetch_value_arr(r, 2, off, 2), row[2]);
  EXPECT_EQ(off, 0);

  api.NumFields = 3;
  // 70000 does not fit in 16 bits, so a length cut short on the way would be noticed.
  api.Lengths = {3, 0, 70000};
  TLenArr lens(3);
  api._mysql_fetch_lengths(nullptr, lens);
  EXPECT_EQ(lens, (TLenArr{3, 0, 70000}));
  // Two places for three columns: the size is checked before anything could be written past the
  // end.
  TLenArr shortLens(2);
  EXPECT_EQ(AssertText([&] { api._mysql_fetch_lengths(nullptr, shortLens); }),
            "Assertion failure (MySqlApi, line 1154)");
}

// Some slots have a harmless default that returns 0, others must be supplied by a derived class
// and throw until then. The list below holds calls that TFakeApi leaves alone.
TEST(TMySQLAPI, BaseBehaviourOfOptionalSlots) {
  TFakeApi api;
  EXPECT_TRUE(api.LoadedMySQLLib());
  EXPECT_EQ(api.mysql_ssl_set(nullptr, u"k", u"c", u"ca", u"p", u"x"), 0);
  EXPECT_EQ(api._mysql_fetch_options(nullptr, foKeepRowCount, 5), 0);
  EXPECT_EQ(AssertText([&] { api._mysql_read_row(nullptr, 0); }),
            "Assertion failure (MySqlApi, line 1068)");
  const std::vector<std::function<void()>> abstract = {
      [&] { api.mysql_errno(nullptr); },
      [&] { api.mysql_error(nullptr); },
      [&] { api.mysql_real_query(nullptr, "x", 1); },
      [&] { api.mysql_warning_count(nullptr); },
      [&] { api.mysql_stmt_execute(nullptr); },
      [&] { api._mysql_stmt_execute(nullptr, nullptr, false); },
      [&] {
        // Just there because the call wants a variable; the exception comes before the empty array
        // matters.
        TLenArr l;
        api._mysql_stmt_fetch_lengths(nullptr, l);
      },
      [&] { api._mysql_stmt_fetch_value_ptr(nullptr, 0); },
  };
  for (const auto& f : abstract) {
    try {
      f();
      ADD_FAILURE() << "no exception";
    } catch (const EAbstractError& e) {
      EXPECT_EQ(e.Message(), "Abstract Error");
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ConvertInternalType, EveryDataTypeCode) {
  // Unsigned types go out as the next wider signed one, so UInt8 becomes 2 and UInt16 becomes 3;
  // UInt64 has nothing wider and stays at 8. Single is sent as double, and currency and BCD travel
  // as text under 253 to keep their digits exact.
  const std::map<uint16_t, TMySqlFieldType> mapped = {
      {dcUnknown, 253}, {dcAnsiText, 253}, {dcAnsiTextRef, 253}, {dcWideText, 253},
      {dcWideTextRef, 253}, {dcInt8, 1},   {dcInt16, 2},         {dcInt32, 3},
      {dcInt64, 8},     {dcUInt8, 2},      {dcUInt16, 3},        {dcUInt32, 8},
      {dcUInt64, 8},    {dcSingle, 5},     {dcDouble, 5},        {dcMoney, 5},
      {dcCurrency, 253}, {dcFmtBcd, 253},  {dcDate, 10},         {dcTime, 11},
      {dcDateTime, 12}, {dcBoolean, 1},    {dcFixedBytes, 253},  {dcVarBytes, 253},
      {dcVarBytesRef, 253}, {dcBlob, 253}, {dcMemo, 253},        {dcWideMemo, 253}};
  // Runs through the whole range and not just the map, so a code that gains or loses a mapping by
  // accident fails here.
  for (uint16_t code = 0; code <= 45; ++code) {
    SCOPED_TRACE(code);
    auto it = mapped.find(code);
    if (it != mapped.end()) {
      EXPECT_EQ(ConvertInternalTypeMySQLFormat(code), it->second);
    } else {
      EXPECT_EQ(AssertText([&] { ConvertInternalTypeMySQLFormat(code); }),
                Format("Invalid internal field type $%X (%d) (MySqlApi, line 555)", code, code));
    }
  }
  // A literal text next to the loop above, where Format builds the expectation: 24 must read as
  // $18.
  EXPECT_EQ(AssertText([] { ConvertInternalTypeMySQLFormat(24); }),
            "Invalid internal field type $18 (24) (MySqlApi, line 555)");
}

// ---------------------------------------------------------------------------

class DecimalTextTest : public testing::Test {
 protected:
  // The format settings are shared state outside this object. They are saved before and put back
  // after each test, so a comma separator does not reach other tests.
  void SetUp() override { FSaved = *GetFormatSettings(); }
  void TearDown() override { SetFormatSettings(FSaved); }
  void UseSeparator(char16_t sep) {
    TFormatSettings fs = FSaved;
    fs.DecimalSeparator = sep;
    // Keeps the two separators different, since a number using one character for both could not be
    // read unambiguously.
    fs.ThousandSeparator = sep == u',' ? u'.' : u',';
    SetFormatSettings(fs);
  }
  TFormatSettings FSaved;
};

// The text goes to the server, which accepts only a point, so the user's comma must not appear in
// it.
TEST_F(DecimalTextTest, PointSeparatorUnderAnyLocale) {
  for (char16_t sep : {u'.', u','}) {
    UseSeparator(sep);
    // Currency is scaled by 10000: 125000 / 10000 = 12.5, without trailing zeros, and 70000
    // becomes "7" with no point at all.
    EXPECT_EQ(BCDParamDescToStr(Variant::FromCurrency(125000), dcCurrency), "12.5");
    EXPECT_EQ(BCDParamDescToStr(Variant::FromCurrency(-12345678), dcCurrency), "-1234.5678");
    EXPECT_EQ(BCDParamDescToStr(Variant::FromCurrency(70000), dcCurrency), "7");
    EXPECT_EQ(BCDParamDescToStr(Variant(StrToBcd("-98765432109876543210.0123")), dcFmtBcd),
              "-98765432109876543210.0123");
    // The declared type and the type held by the variant may differ; a double or an integer is
    // turned into text as well.
    EXPECT_EQ(BCDParamDescToStr(Variant(1.25), dcCurrency), "1.25");
    EXPECT_EQ(BCDParamDescToStr(Variant(int32_t{42}), dcFmtBcd), "42");
  }
}

}  // namespace
}  // namespace nx
