// Shared pieces of the tracing tests: a framework trace callback that
// records what it receives, switching tracing on for a connection the way
// the framework does, and checks on the monitor's messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dbx/dbexp.h"
#include "support/ChildProcess.h"
#include "support/MonitorListener.h"

namespace nx::test {

struct TTraceLine {
  int32_t Category = 0;
  std::string Text;
  bool operator==(const TTraceLine&) const = default;
};

inline void PrintTo(const TTraceLine& l, std::ostream* os) {
  *os << "{" << l.Category << ", \"" << l.Text << "\"}";
}

// What the framework's callback received; the callback's handle points here.
struct TTraceLog {
  std::mutex Lock;
  std::vector<TTraceLine> Lines;

  std::vector<TTraceLine> Get() {
    std::lock_guard lock(Lock);
    return Lines;
  }
};

inline int32_t RecordTrace(void* Handle, int32_t TraceCategory, const char16_t* Text) {
  auto* log = static_cast<TTraceLog*>(Handle);
  std::lock_guard lock(log->Lock);
  log->Lines.push_back({TraceCategory, UnicodeToAnsi(Text)});
  return 0;
}

// Passes an option by its framework name, as the connect step does.
inline TDBXResult ApplyOption(TNxSQLConnection& C, std::u16string_view Name,
                              std::u16string_view Value) {
  TConvertedOption o = ConvertOption(Name, Value);
  EXPECT_TRUE(o.Found) << UnicodeToAnsi(Name);
  return C.SetOption(o.OptionID, OptionArgument(o.Value));
}

// Points the process's monitor client at Port on the loopback address.
inline void SetMonitorAddress(TNxSQLConnection& C, int Port) {
  EXPECT_EQ(ApplyOption(C, u"LumenoHost", AnsiToUnicode(TMonitorListener::Host())), DBXERR_NONE);
  EXPECT_EQ(ApplyOption(C, u"LumenoPort", AnsiToUnicode(IntToStr(Port))), DBXERR_NONE);
}

// Sets the framework's trace callback (and, unless WithCallbackFunc is
// false, the routine that reaches it) on C.
inline void TraceTo(TNxSQLConnection& C, TTraceLog& Log, bool WithCallbackFunc = true) {
  if (WithCallbackFunc) C.SetDBXCallbackFunc(&DBXTraceCallbackFunc);
  C.SetOption(coTraceCallback, reinterpret_cast<intptr_t>(&RecordTrace));
  C.SetOption(coTraceCallbackHandle, reinterpret_cast<intptr_t>(&Log));
}

// Runs Body in a child process; the child's failures print there and make
// its exit code 1.
inline int RunInChild(const std::function<void()>& Body, int TimeoutMs = 60000) {
  TChild child([&] {
    Body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  return child.Wait(TimeoutMs);
}

// Every message the listener receives up to the finish message, or until
// nothing comes for TimeoutMs.
inline std::vector<TWireMessage> ReceiveAll(TMonitorListener& L, int TimeoutMs = 2000) {
  std::vector<TWireMessage> all;
  TWireMessage m;
  while (L.Next(m, TimeoutMs)) {
    all.push_back(m);
    if (m.Type == 1) break;
  }
  return all;
}

// Every text a message carries, joined.
inline std::string AllTexts(const TWireMessage& M) {
  std::string s = M.Description + "|" + M.ExeName + "|" + M.ObjectName + "|" + M.ObjectTypeName +
                  "|" + M.ParentName + "|" + M.ParentTypeName + "|" + M.SQL + "|" + M.ErrorText;
  for (const TWireParam& p : M.Params) s += "|" + p.Name + "|" + p.DataType + "|" + p.ParamType + "|" + p.Value;
  for (const std::string& c : M.CallStack) s += "|" + c;
  return s;
}

// The monitor's name of a connection, command or cursor.
inline std::string MonitorName(const char* Kind, const void* Obj) {
  return std::string(Kind) + " (" +
         std::to_string(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Obj)))) +
         ")";
}

}  // namespace nx::test
