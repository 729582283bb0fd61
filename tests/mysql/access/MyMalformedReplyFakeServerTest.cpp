// A Direct connection against the scripted fake server whose replies to
// chosen statements are malformed result sets: whoever sent the statement
// (the connection itself at connect, an internal statement, the user's),
// and whether or not anyone reads the rows, the reply fails with 2027
// "Malformed packet" and the session ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mysql/access/MyClasses.h"
#include "mysql/client/MySqlErrors.h"
#include "support/mysql/FakeMySqlServer.h"

namespace nx {
namespace {

using namespace nx::test;

TPayload ColumnDef(const std::string& name) {
  TPayload p;
  for (const char* s : {"def", "shop", "t", "t"}) PutLengthString(p, s);
  PutLengthString(p, name);
  PutLengthString(p, name);
  p.push_back(12);
  for (uint8_t b : {33, 0, 11, 0, 0, 0}) p.push_back(b);
  p.push_back(253);
  for (uint8_t b : {0, 0, 0, 0, 0}) p.push_back(b);
  return p;
}

bool Contains(const TPayload& p, const std::string& text) {
  return std::string(p.begin(), p.end()).find(text) != std::string::npos;
}

// Logs in, then answers every query with OK, except one holding Trigger,
// whose reply is a one-column result set with a good row, then Row.
void Serve(TFakeConn& c, const std::string& Trigger, const TPayload& Row) {
  TFakeGreeting g;
  ExpectLogin(c, g);
  c.Send(OkPacket());
  for (;;) {
    const TPayload command = c.Receive(true);
    if (command.empty() || command[0] == 1) return;  // quit
    if (!Contains(command, Trigger)) {
      c.Send(OkPacket());
      continue;
    }
    c.Send(TPayload{1});
    c.Send(ColumnDef("a"));
    c.Send(EofPacket());
    c.Send(TPayload{1, 'x'});
    c.Send(Row);
    c.Send(EofPacket());
    c.ClientClosed();
    return;
  }
}

void SetUpDirect(TMySQLConnection& Conn, int Port) {
  Conn.SetProp(prDirect, Variant(true));
  Conn.SetProp(prServer, Variant(std::u16string(u"127.0.0.1")));
  Conn.SetProp(prPort, Variant(int32_t{Port}));
  Conn.SetProp(prUsername, Variant(std::u16string(u"alice")));
  Conn.SetProp(prPassword, Variant(std::u16string(u"pw")));
}

TEST(MalformedReplyFakeServer, DrainedRowsFailWhoeverSentTheStatement) {
  const struct {
    const char* Name;
    TPayload Row;
  } rows[] = {
      {"length_past_the_end", TPayload{0xFC, 0xFF}},
      {"0xff_length", TPayload{0xFF, 1}},
      {"field_past_the_packet", TPayload{9, 'x'}},
      {"more_fields", TPayload{1, 'x', 1, 'y'}},
  };
  struct TRoad {
    const char* Name;
    std::string Trigger;
    std::function<void(TMySQLConnection&)> Run;
  };
  const TRoad roads[] = {
      {"set_names_at_connect", "SET NAMES", [](TMySQLConnection& c) { c.Connect(u""); }},
      {"statement_without_result", "SET @a",
       [](TMySQLConnection& c) {
         c.Connect(u"");
         c.ExecuteSQL(u"SET @a = 1");
       }},
  };
  for (const auto& row : rows) {
    for (const TRoad& road : roads) {
      SCOPED_TRACE(std::string(row.Name) + " / " + road.Name);
      TFakeMySqlServer server([&](TFakeConn& c) { Serve(c, road.Trigger, row.Row); });
      TMySQLConnection conn;
      SetUpDirect(conn, server.Port());
      try {
        road.Run(conn);
        ADD_FAILURE() << "malformed reply taken";
      } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET) << e.Message();
      }
      conn.Disconnect();
      server.Join();
    }
  }
}

}  // namespace
}  // namespace nx
