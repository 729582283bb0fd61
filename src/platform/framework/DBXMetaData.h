// Framework stand-in: the class registry and the registration hooks of the
// metadata model (the command factories that create metadata readers, found
// by class name, and the metadata writers, found by product name).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Classes.h"

namespace nx {

// The process-wide registry of classes by name (names compare ignoring ASCII
// letter case). Safe to call from several threads.
class TClassRegistry {
 public:
  static TClassRegistry& GetClassRegistry();

  // Registers (or replaces) the class of name.
  void RegisterClass(std::string_view name, const TClassInfo& cls);
  // Removes name; nothing happens when it is absent.
  void UnregisterClass(std::string_view name);
  // The class registered under name; null when there is none.
  const TClassInfo* FindClass(std::string_view name) const;

 private:
  TClassRegistry();
  ~TClassRegistry();
  struct TState;
  std::unique_ptr<TState> FState;
};

// Base of the metadata readers.
class TDBXMetaDataReader : public TObject {
  NX_DECLARE_CLASS(TDBXMetaDataReader)
};

// Base of the factories through which the framework creates a driver's
// metadata reader. A factory class is registered in the class registry under
// its class name.
class TDBXMetaDataCommandFactory : public TObject {
  NX_DECLARE_CLASS(TDBXMetaDataCommandFactory)

 public:
  // A new reader, owned by the caller.
  virtual std::unique_ptr<TDBXMetaDataReader> CreateMetaDataReader() = 0;

  // Registers factoryClass (a TDBXMetaDataCommandFactory; EConvertError
  // otherwise) in the class registry under its class name.
  static void RegisterMetaDataCommandFactory(const TClassInfo& factoryClass);
  // Removes the class name of factoryClass from the class registry.
  static void UnRegisterMetaDataCommandFactory(const TClassInfo& factoryClass);
};

// Base of the metadata writers.
class TDBXMetaDataWriter : public TObject {
  NX_DECLARE_CLASS(TDBXMetaDataWriter)

 public:
  // Completes a new writer; the factory calls it right after construction.
  virtual void Open() {}
};

// The writer classes by product name (ignoring ASCII letter case).
class TDBXMetaDataWriterFactory {
 public:
  // Registers (or replaces) the writer class (a TDBXMetaDataWriter;
  // EConvertError otherwise) of productName.
  static void RegisterWriter(std::u16string_view productName, const TClassInfo& writerClass);
  // Removes productName when it is registered with writerClass.
  static void UnRegisterWriter(std::u16string_view productName, const TClassInfo& writerClass);
  // The writer class of productName; null when there is none.
  static const TClassInfo* FindWriterClass(std::u16string_view productName);
  // A new writer of productName's class, opened; null when none is
  // registered.
  static std::unique_ptr<TDBXMetaDataWriter> CreateWriter(std::u16string_view productName);
};

}  // namespace nx
