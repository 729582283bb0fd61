// The Direct session against the real test server: logins over TCP, TLS
// and TLS with compression, refused logins and local files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "support/ServerEnv.h"

namespace nx {
namespace {

using TRow = std::vector<std::optional<std::string>>;

// TDirect sets up both TLS modes alike; compression comes from the CLIENT_COMPRESS flag that the
// caller hands to Connect.
enum TMode { mTcp, mTls, mTlsCompressed };

// One session with its settings. S keeps a pointer to Ssl, so Ssl is declared first and is
// destroyed after S. A copied TDirect would still point at the first one's options.
struct TDirect {
  TSSLOptions Ssl;
  TMySqlSession S;

  TDirect(TMode mode, bool clientCert = false) {
    const test::ServerEnv& env = test::ServerEnv::Get();
    S.connectTimeout = 10;
    S.commandTimeout = 30;
    S.charset = "utf8mb4";
    // For plain TCP neither the options nor the protocol type is touched. The CA is set for each
    // TLS login, the certificate and key just for an account that demands them.
    if (mode != mTcp) {
      Ssl.CA = env.CA;
      if (clientCert) {
        Ssl.Cert = env.ClientCert;
        Ssl.Key = env.ClientKey;
      }
      S.FSSLOptions = &Ssl;
      S.protocolType = MYSQL_PROTOCOL_SSL;
    }
  }
  void Connect(const test::TServerLogin& login, uint32_t flags = 0) {
    const test::ServerEnv& env = test::ServerEnv::Get();
    S.Connect(env.Host, login.User, login.Password, env.Database, env.Port, "", flags);
  }
  // Runs a statement and reads its rows through a result set.
  std::vector<TRow> Query(const std::string& sql) {
    // The statement is sent first, then ReadQueryResult takes in the start of the reply. After
    // that fieldCount tells whether rows follow; 0 means a plain OK, as for CREATE or LOAD DATA.
    S.SimpleCommand(scQuery, sql.data(), static_cast<int32_t>(sql.size()), true);
    S.ReadQueryResult();
    std::vector<TRow> rows;
    if (S.fieldCount == 0) return rows;
    TMySqlResultSet rs(&S);
    // Marks the rows as still to be read from the connection. The loop below therefore runs until
    // Fetch returns false; leaving it early would leave rows in front of the next command's reply.
    S.status = msUseResult;
    TMySqlBinds* binds = nullptr;
    while (rs.Fetch(binds)) {
      TRow row;
      // Each value is a stretch of the row buffer given by offset and length. It is copied out
      // before the next Fetch, and NULL becomes nullopt so that it differs from an empty text.
      for (const TMySqlBind& b : binds->Items)
        row.push_back(b.IsNull ? std::nullopt
                               : std::optional<std::string>(std::string(
                                     reinterpret_cast<const char*>(binds->Buffer) + b.Offset,
                                     static_cast<size_t>(b.Length))));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  // Takes the second column of the first row, which is where SHOW STATUS puts the value beside the
  // name. No row, a single column and NULL all give an empty string.
  std::string Value(const std::string& sql) {
    const std::vector<TRow> rows = Query(sql);
    return rows.empty() || rows[0].size() < 2 || !rows[0][1] ? std::string() : *rows[0][1];
  }
};

class DirectServer : public test::ServerTest {};

TEST_F(DirectServer, LoginsOverEveryTransport) {
  const test::ServerEnv& env = Env();
  struct TCase {
    const char* Name;
    test::TServerLogin Login;
    TMode Mode;
    bool ClientCert;
  } cases[] = {
      {"native_tcp", env.Main, mTcp, false},
      {"no_password_tcp", env.NoPass, mTcp, false},
      {"native_tls", env.Main, mTls, false},
      {"require_ssl_tls", env.Ssl, mTls, false},
      {"require_x509_tls", env.X509, mTls, true},
      {"native_tls_compressed", env.Main, mTlsCompressed, false},
      {"require_ssl_tls_compressed", env.Ssl, mTlsCompressed, false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TDirect d(t.Mode, t.ClientCert);
    try {
      d.Connect(t.Login, t.Mode == mTlsCompressed ? CLIENT_COMPRESS : 0);
    } catch (const EMySqlException& e) {
      ADD_FAILURE() << e.ErrorCode() << ": " << e.Message();
      // A failed login is recorded and the remaining transports are still tried.
      continue;
    }
    // Compression is checked from both ends: the flag of the client's own connection, then the
    // server's status variable.
    EXPECT_EQ(d.S.net->FCompress, t.Mode == mTlsCompressed);
    EXPECT_EQ(d.Value("SHOW SESSION STATUS LIKE 'Compression'"),
              t.Mode == mTlsCompressed ? "ON" : "OFF");
    // An empty cipher is what shows an unencrypted connection, so this catches a TLS login that
    // silently fell back to plain text.
    EXPECT_EQ(d.Value("SHOW SESSION STATUS LIKE 'Ssl_cipher'").empty(), t.Mode == mTcp);
    // A query and a reply longer than a compressed frame's threshold.
    const std::string literal(120, 'q');
    // The long literal exercises the sending side and the 300 repeated letters the receiving side;
    // the last column checks NULL.
    const std::vector<TRow> rows =
        d.Query("SELECT '" + literal + "', REPEAT('r', 300), CURRENT_USER(), NULL");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], literal);
    EXPECT_EQ(rows[0][1], std::string(300, 'r'));
    // CURRENT_USER() gives user@host. Comparing up to and including the @ leaves the host open but
    // still rejects a longer user name with the same beginning.
    EXPECT_EQ(rows[0][2].value_or("").substr(0, t.Login.User.size() + 1), t.Login.User + "@");
    EXPECT_FALSE(rows[0][3].has_value());
    // Ping and SelectDb have replies of their own, so they also show that the rows before them
    // were read to the end.
    d.S.Ping();
    d.S.SelectDb(env.Database);
    EXPECT_EQ(d.S.database, env.Database);
    d.S.Close();
  }
}

TEST_F(DirectServer, RefusedLogins) {
  const test::ServerEnv& env = Env();
  {
    TDirect d(mTcp);
    try {
      d.Connect({env.Main.User, env.Main.Password + "-wrong"});
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 1045);
      EXPECT_TRUE(e.IsServerError());
      // rfind with position 0 tests for a prefix; the rest of the message depends on the client's
      // host.
      EXPECT_EQ(e.Message().rfind("Access denied for user '" + env.Main.User + "'", 0), 0u)
          << e.Message();
    }
  }
  {
    TDirect d(mTcp);
    try {
      d.Connect(env.Ed25519);
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      // Code 0 marks an error raised by the client itself: the server asks for a plug-in that
      // GetPluginKind reports as pkUnknown, so there is no server error number to pass on.
      EXPECT_EQ(e.ErrorCode(), 0);
      EXPECT_EQ(e.Message(), "Unsupported auth method: client_ed25519");
    }
  }
  {
    // The REQUIRE SSL user over plain TCP.
    TDirect d(mTcp);
    try {
      d.Connect(env.Ssl);
      ADD_FAILURE();
    } catch (const EMySqlException& e) {
      // The server answers with the same number as for a wrong password, although the password
      // here is the right one.
      EXPECT_EQ(e.ErrorCode(), 1045);
    }
  }
}

TEST_F(DirectServer, LoadDataLocal) {
  // The process id keeps test runs that go on at the same time from sharing the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("nx-direct-load-" + std::to_string(getpid()) + ".txt");
  {
    // The inner block closes the stream, so all lines are on disk before a session reads the file.
    std::ofstream f(file);
    for (int i = 1; i <= 3000; ++i) f << i << "\tline " << i << "\n";
  }
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    TDirect d(mTcp);
    // Must come before Connect, because support for local files is announced in the flags sent at
    // login.
    d.S.SetLocalInfile(enabled);
    d.Connect(Env().Main);
    // The temporary table belongs to this session, so the second round can create it again under
    // the same name.
    d.Query("CREATE TEMPORARY TABLE load_t (id INT, txt VARCHAR(40))");
    const std::string load =
        "LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE load_t";
    if (enabled) {
      d.Query(load);
      EXPECT_EQ(d.S.affectedRows, 3000);
      const std::vector<TRow> rows = d.Query("SELECT COUNT(*), MAX(txt) FROM load_t");
      EXPECT_EQ(rows.at(0)[0], "3000");
      EXPECT_EQ(rows.at(0)[1], "line 999");
      // The statement's own literal after a comment, also in
      // NO_BACKSLASH_ESCAPES mode.
      d.Query("DELETE FROM load_t");
      // The client looks up the file name in the statement's own text, so it has to get past the
      // comment and the extra keyword to find it.
      d.Query("/* lead */ LOAD DATA LOW_PRIORITY LOCAL INFILE '" + file.string() +
              "' INTO TABLE load_t");
      EXPECT_EQ(d.S.affectedRows, 3000);
      // Appends to the current mode so that the other settings stay in force. The mode changes how
      // a backslash in a literal is read, and the name must still be found.
      d.Query("SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
      d.Query("DELETE FROM load_t");
      d.Query(load);
      EXPECT_EQ(d.S.affectedRows, 3000);
      d.Query("DELETE FROM load_t");
      // The server runs an executable comment, but a file named inside a
      // comment is never served: the request is refused and reported.
      try {
        d.Query("/*!LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE load_t */");
        ADD_FAILURE() << "request served";
      } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
      }
      // The table was emptied just before, so a count of 0 proves that no line was loaded, and the
      // answer itself shows the session is still in step after the refusal.
      EXPECT_EQ(d.Query("SELECT COUNT(*) FROM load_t").at(0)[0], "0");
    } else {
      try {
        d.Query(load);
        ADD_FAILURE();
      } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), 4166);
      }
      // The refused statement must leave the connection usable: the next query gets its own single
      // row.
      EXPECT_EQ(d.Query("SELECT 1").size(), 1u);
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace nx
