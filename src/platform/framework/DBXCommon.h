// Framework stand-in: the class-based driver model's common part. Property
// sets, the driver definition, the driver base class with its class
// reference, and the process-wide driver registry.
//
// Every text of the framework is UTF-16. A property set may hold a password:
// nothing here prints, logs or formats one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Classes.h"

namespace nx {

// Names of the framework's driver and connection properties.
namespace TDBXPropertyNames {
inline constexpr std::u16string_view AutoUnloadDriver = u"AutoUnloadDriver";
inline constexpr std::u16string_view DriverUnit = u"DriverUnit";
inline constexpr std::u16string_view DriverPackageLoader = u"DriverPackageLoader";
inline constexpr std::u16string_view DriverAssemblyLoader = u"DriverAssemblyLoader";
inline constexpr std::u16string_view MetaDataPackageLoader = u"MetaDataPackageLoader";
inline constexpr std::u16string_view MetaDataAssemblyLoader = u"MetaDataAssemblyLoader";
inline constexpr std::u16string_view ProductName = u"ProductName";
inline constexpr std::u16string_view GetDriverFunc = u"GetDriverFunc";
inline constexpr std::u16string_view LibraryName = u"LibraryName";
inline constexpr std::u16string_view LibraryNameOsx = u"LibraryNameOsx";
inline constexpr std::u16string_view VendorLib = u"VendorLib";
inline constexpr std::u16string_view VendorLibOsx = u"VendorLibOsx";
inline constexpr std::u16string_view HostName = u"HostName";
inline constexpr std::u16string_view Database = u"Database";
inline constexpr std::u16string_view UserName = u"User_Name";
inline constexpr std::u16string_view Password = u"Password";
inline constexpr std::u16string_view ErrorResourceFile = u"ErrorResourceFile";
inline constexpr std::u16string_view MaxBlobSize = u"MaxBlobSize";
}  // namespace TDBXPropertyNames

// The framework context a driver and its property sets are created with.
class TDBXContext : public TObject {
  NX_DECLARE_CLASS(TDBXContext)
};

// Name/value pairs in the order they were first set. Names compare ignoring
// ASCII letter case; setting an existing name replaces its value in place.
class TDBXProperties : public TObject {
  NX_DECLARE_CLASS(TDBXProperties)

 public:
  explicit TDBXProperties(TDBXContext* context = nullptr) noexcept : FContext(context) {}

  TDBXContext* GetContext() const noexcept { return FContext; }

  // The value of name; empty when the set has no such name.
  std::u16string GetValue(std::u16string_view name) const;
  void SetValue(std::u16string_view name, std::u16string_view value);
  // Index of name, -1 when absent.
  int32_t IndexOfName(std::u16string_view name) const noexcept;
  // Removes name; nothing happens when it is absent.
  void Remove(std::u16string_view name);

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  const std::u16string& Names(int32_t index) const;
  const std::u16string& Values(int32_t index) const;

 private:
  struct TItem {
    std::u16string Name;
    std::u16string Value;
  };
  TDBXContext* FContext;
  std::vector<TItem> FItems;
};

// What the driver registry hands a driver's constructor: the name the
// driver is registered under, the properties the framework was given for it
// (may be null) and the framework context. The driver keeps neither pointer
// past its construction.
struct TDBXDriverDef {
  std::u16string FDriverName;
  TDBXProperties* FDriverProperties = nullptr;
  TDBXContext* FDBXContext = nullptr;
};

class TDBXDriver;

// Class object of the drivers: carries the virtual constructor taking the
// driver definition.
class TDBXDriverClass : public TClassInfo {
 public:
  using TDriverConstructor = std::unique_ptr<TDBXDriver> (*)(const TDBXDriverDef&);

  template <class T>
  TDBXDriverClass(const char* name, const TClassInfo* parent, TFactory factory,
                  std::type_identity<T>) noexcept
      : TClassInfo(name, parent, factory), FConstructor(ConstructorOf<T>()) {}

  using TClassInfo::Create;
  // The virtual constructor: constructs the driver, then runs its Init step
  // (where the construction calls virtual methods). When a step raises, the
  // partly built driver is destroyed and the exception passes on. Raises
  // EAbstractError for a class without a public constructor taking the
  // definition.
  std::unique_ptr<TDBXDriver> Create(const TDBXDriverDef& DBXDriverDef) const;
  // The C++ constructor alone, for a caller that runs an Init step of its
  // own choosing.
  std::unique_ptr<TDBXDriver> Construct(const TDBXDriverDef& DBXDriverDef) const;

 private:
  template <class T>
  static TDriverConstructor ConstructorOf() noexcept {
    if constexpr (std::is_constructible_v<T, const TDBXDriverDef&> && !std::is_abstract_v<T>)
      return [](const TDBXDriverDef& def) -> std::unique_ptr<TDBXDriver> {
        return std::make_unique<T>(def);
      };
    else
      return nullptr;
  }

  TDriverConstructor FConstructor;
};

// A driver of the class-based model: its name and its property set.
class TDBXDriver : public TObject {
  NX_DECLARE_CLASS_META(TDBXDriver, TDBXDriverClass)

 public:
  ~TDBXDriver() override;
  TDBXDriver(const TDBXDriver&) = delete;
  TDBXDriver& operator=(const TDBXDriver&) = delete;

  // The driver's properties (owned by the driver); null until set.
  virtual TDBXProperties* GetDriverProperties() const noexcept { return FDriverProperties.get(); }
  virtual std::u16string GetDriverName() const { return FDriverName; }
  virtual void SetDriverName(std::u16string name) { FDriverName = std::move(name); }

 protected:
  explicit TDBXDriver(const TDBXDriverDef& DBXDriverDef);
  // Second construction step, run by the class reference's Create.
  virtual void Init(const TDBXDriverDef&) {}
  // The driver owns properties from here on.
  void SetDriverProperties(std::unique_ptr<TDBXProperties> properties) noexcept {
    FDriverProperties = std::move(properties);
  }

 private:
  friend class TDBXDriverClass;
  std::u16string FDriverName;
  std::unique_ptr<TDBXProperties> FDriverProperties;
};

// Base of the classes that load a driver library for a driver.
class TDBXDriverLoader : public TObject {
  NX_DECLARE_CLASS(TDBXDriverLoader)
};

// Messages of the driver registry.
inline constexpr const char* SDriverNotFound = "Unknown driver: %s";

// A failure of the framework or of a driver library: the message as the
// library gave it and, for a failed flat call, its result code.
class TDBXError : public Exception {
 public:
  using Exception::Exception;
  TDBXError(int32_t errorCode, std::string msg) : Exception(std::move(msg)), FErrorCode(errorCode) {}
  // The flat call's result code; 0 for a failure of the framework itself.
  int32_t GetErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode = 0;
};

// The process-wide registry of driver classes by name (names compare
// ignoring ASCII letter case). It creates a driver the first time one is
// asked for and keeps it until the driver is unloaded. Safe to call from
// several threads.
class TDBXDriverRegistry {
 public:
  // Registers (or replaces) the class of name.
  static void RegisterDriverClass(std::u16string_view name, const TDBXDriverClass& driverClass);
  // Frees the driver of name, when one was created, and removes the class
  // registration. Nothing happens for a name that is not registered.
  static void UnloadDriver(std::u16string_view name);
  // The driver of name, created on first request with the given properties
  // (may be null) and context; owned by the registry. Raises TDBXError for
  // a name that is not registered; a failing constructor's exception passes
  // on and nothing is kept.
  static TDBXDriver* GetDriver(std::u16string_view name, TDBXProperties* driverProperties = nullptr,
                               TDBXContext* context = nullptr);
  // The class registered under name; null when there is none.
  static const TDBXDriverClass* GetDriverClass(std::u16string_view name);
  // The registered names, in the order they were registered.
  static std::vector<std::u16string> GetDriverNames();
};

}  // namespace nx
