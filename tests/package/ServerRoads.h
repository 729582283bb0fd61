// The roads by which the metadata tests reach the test server, one test
// parameter each: the reference client with a provider context of the
// tests' own, or a connection of the driver library opened the framework's
// way (a driver from the registry whose dynalink loader opens the built
// driver library), with the framework's provider context over it.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "RefClientContext.h"
#include "platform/SysUtils.h"
#include "platform/framework/DBXConnection.h"
#include "platform/framework/DBXDataExpressProviderContext.h"
#include "platform/framework/DBXMetaDataReader.h"
#include "support/RefClient.h"
#include "support/RegistryConnection.h"
#include "support/ServerEnv.h"

namespace nx::test {

struct TServerRoadKind {
  const char* Name;            // part of the test name
  const char16_t* DriverName;  // registry driver; null: the reference client
};

inline void PrintTo(const TServerRoadKind& kind, std::ostream* os) { *os << kind.Name; }

// One open road: its provider context, and a way to run a statement.
class TServerRoad {
 public:
  virtual ~TServerRoad() = default;
  virtual TDBXProviderContext& Context() = 0;
  // Runs a statement that returns no rows; failures raise with the server's
  // message.
  virtual void Execute(const std::string& sql) = 0;
};

// The reference client, connected to database.
class TRefClientRoad : public TServerRoad {
 public:
  explicit TRefClientRoad(const std::string& database) {
    const ServerEnv& env = ServerEnv::Get();
    if (!FClient.connect(env.Host, env.Port, env.Main.User, env.Main.Password, database))
      throw std::runtime_error(FClient.lastError());
    auto version = FClient.query("SELECT VERSION()");
    if (!version || version->empty()) throw std::runtime_error(FClient.lastError());
    FContext = std::make_unique<TRefClientContext>(FClient, AnsiToUnicode(*(*version)[0][0]),
                                                   database);
  }
  TDBXProviderContext& Context() override { return *FContext; }
  void Execute(const std::string& sql) override {
    if (!FClient.exec(sql)) throw std::runtime_error(FClient.lastError() + " in " + sql);
  }

 private:
  RefClient FClient;
  std::unique_ptr<TRefClientContext> FContext;
};

// A connection of the registry driver driverName, opened on database, with
// the framework's provider context over it.
class TRegistryRoad : public TServerRoad {
 public:
  TRegistryRoad(std::u16string_view driverName, const std::string& database)
      : FConnection(OpenRegistryConnection(driverName, {{u"Database", AnsiToUnicode(database)}})),
        FContext(*FConnection) {}
  TDBXProviderContext& Context() override { return FContext; }
  void Execute(const std::string& sql) override { FConnection->ExecuteUpdate(AnsiToUnicode(sql)); }

 private:
  std::unique_ptr<TDBXConnection> FConnection;
  TDBXDataExpressProviderContext FContext;
};

// Opens the road of kind, its current database being database.
inline std::unique_ptr<TServerRoad> OpenServerRoad(const TServerRoadKind& kind,
                                                   const std::string& database) {
  if (kind.DriverName) return std::make_unique<TRegistryRoad>(kind.DriverName, database);
  return std::make_unique<TRefClientRoad>(database);
}

// Every road, for INSTANTIATE_TEST_SUITE_P: the Direct driver, the driver
// over the vendor's client library, and the reference client.
inline std::vector<TServerRoadKind> ServerRoads() {
  return {{"Direct", u"KorvelMySQLDirect"}, {"ClientLibrary", u"KorvelMySQL"},
          {"RefClient", nullptr}};
}

inline std::string RoadName(const testing::TestParamInfo<TServerRoadKind>& info) {
  return info.param.Name;
}

// A context that passes everything on to another one but reports the server
// version it is given, so that a reader takes the road of an older server.
class TForcedVersionContext : public TDBXProviderContext {
 public:
  TForcedVersionContext(TDBXProviderContext& inner, std::u16string version)
      : FInner(inner), FVersion(std::move(version)) {}

  TDBXTablePtr ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>& names,
                            const std::vector<TDBXParameterValue>& values) override {
    return FInner.ExecuteQuery(sql, names, values);
  }
  std::u16string GetVendorProperty(const std::u16string& name) override {
    return name == u"ProductVersion" ? FVersion : FInner.GetVendorProperty(name);
  }
  void StartTransaction() override { FInner.StartTransaction(); }
  void Commit() override { FInner.Commit(); }
  void Rollback() override { FInner.Rollback(); }

 private:
  TDBXProviderContext& FInner;
  std::u16string FVersion;
};

}  // namespace nx::test
