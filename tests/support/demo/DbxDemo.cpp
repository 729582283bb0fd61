// A small program on the framework side of the driver library: connects,
// runs the statements it is given and prints each result as a table (or
// the rows a statement affected). On a failure it prints the result code
// and the message and exits with status 1.
//
//   dbxdemo [options] [-p VALUE | -n]... SQL [[-p VALUE | -n]... SQL]...
//
// By default the embedded server runs in the process on the data folder
// given with --datadir. --host names a server instead (Direct, or through
// the vendor's client library with --client). The password is read from the
// environment variable DBXDEMO_PASSWORD, never from the command line.
// -p VALUE binds the next "?" of the following statement to VALUE, -n to a
// null.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "support/FlatHarness.h"

namespace {

using namespace nx;
using namespace nx::test;

constexpr const char* SPasswordVariable = "DBXDEMO_PASSWORD";

int Usage(const char* Program) {
  std::fprintf(stderr,
               "usage: %s [--library FILE] [--datadir DIR] [--tmpdir DIR]\n"
               "          [--host HOST] [--port PORT] [--user USER] [--database DB] [--client]\n"
               "          [-p VALUE | -n]... SQL ...\n"
               "The password comes from the environment variable %s.\n",
               Program, SPasswordVariable);
  return 2;
}

struct TStatement {
  std::string SQL;
  std::vector<TFlatValue> Params;
};

}  // namespace

int main(int argc, char** argv) {
  TFlatConnectOptions options;
  std::string library = DriverLibraryPath();
  bool client = false;
  std::vector<TStatement> statements;
  std::vector<TFlatValue> pending;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(Usage(argv[0]));
      }
      return argv[++i];
    };
    if (arg == "--library") library = value();
    else if (arg == "--datadir") options.DataDir = value();
    else if (arg == "--tmpdir") options.TmpDir = value();
    else if (arg == "--host") options.Host = value();
    else if (arg == "--port") options.Port = std::atoi(value().c_str());
    else if (arg == "--user") options.User = value();
    else if (arg == "--database") options.Database = value();
    else if (arg == "--client") client = true;
    else if (arg == "-p") pending.emplace_back(value());
    else if (arg == "-n") pending.emplace_back(std::nullopt);
    else if (arg == "--help" || arg == "-h") return Usage(argv[0]);
    else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return Usage(argv[0]);
    } else {
      statements.push_back({arg, std::move(pending)});
      pending.clear();
    }
  }
  if (options.Host.empty()) {
    if (options.DataDir.empty()) {
      std::fprintf(stderr, "give --datadir (embedded server) or --host\n");
      return Usage(argv[0]);
    }
    options.Mode = TFlatMode::Embedded;
    if (options.TmpDir.empty()) options.TmpDir = "/tmp";
  } else {
    options.Mode = client ? TFlatMode::Client : TFlatMode::Direct;
    if (options.Port == 0) options.Port = 3306;
    if (const char* password = std::getenv(SPasswordVariable)) options.Password = password;
  }
  try {
    TDBXFlatLibrary lib(library);
    TFlatSession session(lib.Functions(), options);
    for (const TStatement& s : statements) {
      std::cout << "> " << s.SQL << "\n";
      TFlatRun run = session.Run(AnsiToUnicode(s.SQL), s.Params);
      if (run.HasReader)
        std::cout << FormatTable(run.Table) << "(" << run.Table.Rows.size() << " rows)\n";
      else
        std::cout << run.RowsAffected << " rows affected\n";
    }
  } catch (const EFlatError& e) {
    std::cout.flush();
    std::fprintf(stderr, "error %d: %s\n", e.Code, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
