/*
 * Keeps two process-wide tables that map names to class descriptions: the general class registry,
 * which also holds the metadata command factories, and one for metadata writers. Both are built on
 * the same locked list. Registering a factory or writer checks its base class before storing it,
 * so CreateWriter can create an instance as a TDBXMetaDataWriter without a further check. The
 * tables hold bare pointers, so a registered TClassInfo has to live as long as its entry.
 */
#include "platform/framework/DBXMetaData.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/SysUtils.h"

namespace nx {

NX_DEFINE_CLASS(TDBXMetaDataReader, TObject)
NX_DEFINE_CLASS(TDBXMetaDataCommandFactory, TObject)
NX_DEFINE_CLASS(TDBXMetaDataWriter, TObject)

namespace {

// Classes by name, for both registries here.
template <class S>
class TClassTable {
 public:
  // An equal name, ignoring case, is replaced in place, so a name occurs at most once: putting
  // "ABC" after "Abc" changes the class but keeps the first spelling.
  void Put(S name, const TClassInfo& cls) {
    std::lock_guard lock(FLock);
    auto it = Find(name);
    if (it == FItems.end())
      FItems.push_back({std::move(name), &cls});
    else
      it->second = &cls;
  }
  // Removes name when it holds cls (any class when cls is null).
  void Remove(const S& name, const TClassInfo* cls) {
    std::lock_guard lock(FLock);
    auto it = Find(name);
    // The class test keeps a late removal from deleting an entry that another class has taken over
    // since.
    if (it != FItems.end() && (!cls || it->second == cls)) FItems.erase(it);
  }
  const TClassInfo* Get(const S& name) {
    std::lock_guard lock(FLock);
    auto it = Find(name);
    return it == FItems.end() ? nullptr : it->second;
  }

 private:
  using TItems = std::vector<std::pair<S, const TClassInfo*>>;
  // Call it with FLock held. It takes no lock itself because the mutex is not recursive.
  typename TItems::iterator Find(const S& name) {
    return std::find_if(FItems.begin(), FItems.end(),
                        [&](const auto& item) { return CompareText(item.first, name) == 0; });
  }
  std::mutex FLock;
  TItems FItems;
};

void CheckClass(const TClassInfo& cls, const TClassInfo& base) {
  if (!cls.InheritsFrom(base))
    throw EConvertError("Invalid class typecast: " + cls.ClassName() + " is not a " + base.ClassName());
}

TClassTable<std::u16string>& Writers() {
  // Built on first use, so registrations made during static initialisation of other units find a
  // ready table.
  static TClassTable<std::u16string> writers;
  return writers;
}

}  // namespace

// ---------------------------------------------------------------------------
// TClassRegistry
// ---------------------------------------------------------------------------

struct TClassRegistry::TState : TClassTable<std::string> {};

// Constructor and destructor are defined here because unique_ptr needs the complete TState to
// delete it.
TClassRegistry::TClassRegistry() : FState(std::make_unique<TState>()) {}
TClassRegistry::~TClassRegistry() = default;

TClassRegistry& TClassRegistry::GetClassRegistry() {
  static TClassRegistry registry;
  return registry;
}

void TClassRegistry::RegisterClass(std::string_view name, const TClassInfo& cls) {
  FState->Put(std::string(name), cls);
}

void TClassRegistry::UnregisterClass(std::string_view name) {
  FState->Remove(std::string(name), nullptr);
}

const TClassInfo* TClassRegistry::FindClass(std::string_view name) const {
  return FState->Get(std::string(name));
}

// ---------------------------------------------------------------------------
// Factories
// ---------------------------------------------------------------------------

void TDBXMetaDataCommandFactory::RegisterMetaDataCommandFactory(const TClassInfo& factoryClass) {
  CheckClass(factoryClass, TDBXMetaDataCommandFactory::StaticClass());
  TClassRegistry::GetClassRegistry().RegisterClass(factoryClass.ClassName(), factoryClass);
}

void TDBXMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(const TClassInfo& factoryClass) {
  // No class is compared here: the name goes even if another class has replaced factoryClass under
  // it.
  TClassRegistry::GetClassRegistry().UnregisterClass(factoryClass.ClassName());
}

void TDBXMetaDataWriterFactory::RegisterWriter(std::u16string_view productName,
                                               const TClassInfo& writerClass) {
  CheckClass(writerClass, TDBXMetaDataWriter::StaticClass());
  Writers().Put(std::u16string(productName), writerClass);
}

void TDBXMetaDataWriterFactory::UnRegisterWriter(std::u16string_view productName,
                                                 const TClassInfo& writerClass) {
  Writers().Remove(std::u16string(productName), &writerClass);
}

std::unique_ptr<TDBXMetaDataWriter> TDBXMetaDataWriterFactory::CreateWriter(
    std::u16string_view productName) {
  // The table's lock is free again before the writer is built, so its constructor or Open may use
  // this factory.
  const TClassInfo* cls = FindWriterClass(productName);
  if (!cls) return nullptr;
  std::unique_ptr<TDBXMetaDataWriter> writer = cls->CreateAs<TDBXMetaDataWriter>();
  writer->Open();
  return writer;
}

const TClassInfo* TDBXMetaDataWriterFactory::FindWriterClass(std::u16string_view productName) {
  return Writers().Get(std::u16string(productName));
}

}  // namespace nx
