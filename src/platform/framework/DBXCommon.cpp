/*
 * Keeps ordered name/value sets and builds drivers from registered class objects. Registration
 * stores only a name and the address of its class object; the first GetDriver for that name has
 * the class construct the driver and run its Init, then stores the result for later calls. One
 * process-wide table holds this state, and each registry method locks it before looking up or
 * changing entries. A name must be registered before GetDriver can succeed, and unloading it drops
 * the registration too.
 */
#include "platform/framework/DBXCommon.h"

#include <algorithm>
#include <mutex>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXContext, TObject)
NX_DEFINE_CLASS(TDBXProperties, TObject)
NX_DEFINE_CLASS_META(TDBXDriver, TObject, TDBXDriverClass)
NX_DEFINE_CLASS(TDBXDriverLoader, TObject)

// ---------------------------------------------------------------------------
// TDBXProperties
// ---------------------------------------------------------------------------

std::u16string TDBXProperties::GetValue(std::u16string_view name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? std::u16string() : FItems[i].Value;
}

void TDBXProperties::SetValue(std::u16string_view name, std::u16string_view value) {
  int32_t i = IndexOfName(name);
  // Replacing a value keeps the item's position and the spelling of its first set: "Password"
  // followed by "PASSWORD" leaves one item, still named "Password".
  if (i < 0)
    FItems.push_back({std::u16string(name), std::u16string(value)});
  else
    FItems[i].Value = value;
}

int32_t TDBXProperties::IndexOfName(std::u16string_view name) const noexcept {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareText(FItems[i].Name, name) == 0) return static_cast<int32_t>(i);
  return -1;
}

void TDBXProperties::Remove(std::u16string_view name) {
  int32_t i = IndexOfName(name);
  // Later items move down by one, so indexes obtained before the removal may no longer match.
  if (i >= 0) FItems.erase(FItems.begin() + i);
}

const std::u16string& TDBXProperties::Names(int32_t index) const {
  // The result refers into the item vector, so copy it before changing the set.
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
  return FItems[index].Name;
}

const std::u16string& TDBXProperties::Values(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, index));
  return FItems[index].Value;
}

// ---------------------------------------------------------------------------
// Drivers
// ---------------------------------------------------------------------------

std::unique_ptr<TDBXDriver> TDBXDriverClass::Construct(const TDBXDriverDef& DBXDriverDef) const {
  // The pointer is null when ConstructorOf found the class abstract or not constructible from a
  // definition.
  if (!FConstructor) throw EAbstractError();
  return FConstructor(DBXDriverDef);
}

std::unique_ptr<TDBXDriver> TDBXDriverClass::Create(const TDBXDriverDef& DBXDriverDef) const {
  std::unique_ptr<TDBXDriver> driver = Construct(DBXDriverDef);
  driver->Init(DBXDriverDef);
  return driver;
}

TDBXDriver::TDBXDriver(const TDBXDriverDef& DBXDriverDef) : FDriverName(DBXDriverDef.FDriverName) {}

TDBXDriver::~TDBXDriver() = default;

// ---------------------------------------------------------------------------
// TDBXDriverRegistry
// ---------------------------------------------------------------------------

namespace {

// Class is borrowed and must outlive the entry; Driver is owned and stays null until the first
// GetDriver.
struct TDriverEntry {
  std::u16string Name;
  const TDBXDriverClass* Class;
  std::unique_ptr<TDBXDriver> Driver;
};

struct TDriverRegistryState {
  // Recursive: a driver's constructor may ask the registry.
  std::recursive_mutex Lock;
  std::vector<TDriverEntry> Entries;

  // Call with Lock held. The pointer goes stale once Entries grows or loses an item.
  TDriverEntry* Find(std::u16string_view name) {
    auto it = std::find_if(Entries.begin(), Entries.end(),
                           [&](const TDriverEntry& e) { return CompareText(e.Name, name) == 0; });
    return it == Entries.end() ? nullptr : &*it;
  }
};

// Never destroyed: a driver may hold a driver library whose own static
// objects are gone by the time this library's are destroyed at exit.
TDriverRegistryState& DriverRegistry() {
  static auto* state = new TDriverRegistryState;
  return *state;
}

}  // namespace

void TDBXDriverRegistry::RegisterDriverClass(std::u16string_view name,
                                             const TDBXDriverClass& driverClass) {
  TDriverRegistryState& r = DriverRegistry();
  std::lock_guard lock(r.Lock);
  if (TDriverEntry* e = r.Find(name)) {
    // The entry keeps its place and its original name spelling. Dropping the old driver makes the
    // next GetDriver build one from the new class, and ends pointers handed out earlier.
    e->Class = &driverClass;
    e->Driver.reset();
  } else {
    r.Entries.push_back({std::u16string(name), &driverClass, nullptr});
  }
}

void TDBXDriverRegistry::UnloadDriver(std::u16string_view name) {
  TDriverRegistryState& r = DriverRegistry();
  // Declared outside the locked block so that the driver's destructor runs after this function's
  // lock is released.
  std::unique_ptr<TDBXDriver> driver;
  {
    std::lock_guard lock(r.Lock);
    TDriverEntry* e = r.Find(name);
    if (!e) return;
    driver = std::move(e->Driver);
    // The pointer difference is the entry's index: for the third entry it is 2.
    r.Entries.erase(r.Entries.begin() + (e - r.Entries.data()));
  }
}

TDBXDriver* TDBXDriverRegistry::GetDriver(std::u16string_view name, TDBXProperties* driverProperties,
                                          TDBXContext* context) {
  TDriverRegistryState& r = DriverRegistry();
  std::lock_guard lock(r.Lock);
  TDriverEntry* e = r.Find(name);
  if (!e) throw TDBXError(Format(SDriverNotFound, UnicodeToAnsi(name).c_str()));
  // Properties and context matter only on this creating call; once a driver exists, they are
  // ignored.
  if (!e->Driver) {
    std::unique_ptr<TDBXDriver> driver = e->Class->Create({e->Name, driverProperties, context});
    // The constructor may have changed the registry.
    e = r.Find(name);
    // If construction removed the name, the local owner destroys the new driver as the exception
    // leaves.
    if (!e) throw TDBXError(Format(SDriverNotFound, UnicodeToAnsi(name).c_str()));
    e->Driver = std::move(driver);
  }
  return e->Driver.get();
}

const TDBXDriverClass* TDBXDriverRegistry::GetDriverClass(std::u16string_view name) {
  TDriverRegistryState& r = DriverRegistry();
  std::lock_guard lock(r.Lock);
  const TDriverEntry* e = r.Find(name);
  return e ? e->Class : nullptr;
}

std::vector<std::u16string> TDBXDriverRegistry::GetDriverNames() {
  TDriverRegistryState& r = DriverRegistry();
  std::lock_guard lock(r.Lock);
  std::vector<std::u16string> names;
  for (const TDriverEntry& e : r.Entries) names.push_back(e.Name);
  return names;
}

}  // namespace nx
