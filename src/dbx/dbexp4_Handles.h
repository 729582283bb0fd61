// Shared steps of the flat functions: checking a handle's kind, reading
// the framework's arguments and keeping a failure's message on a handle.
#pragma once

#include <exception>
#include <string_view>

#include "dbx/dbexp4.h"

namespace nx::flat {

// The live object of Handle when it is of Kind, else null.
template <class T>
T* As(const void* Handle, TNxSQLObjectType Kind) noexcept {
  TNxSQLObject* object = FindSQLObject(Handle);
  return object != nullptr && object->ObjectType() == Kind ? static_cast<T*>(object) : nullptr;
}

// A framework text; null reads as empty.
std::u16string_view Text(const char16_t* Value) noexcept;

// An object result as the interface returns it.
DBXResult Result(TDBXResult Value) noexcept;

// Keeps E's message on the connection: 65535.
DBXResult FailOn(TNxSQLConnection& Connection, const std::exception& E) noexcept;

// Disconnects and frees a connection and its transaction handles.
DBXResult CloseConnection(TNxSQLConnection* Connection) noexcept;

}  // namespace nx::flat

namespace nx::flat {

// The message on any handle: the connection's, the command's or reader's
// cursor's, the metadata object's query cursor's; none for a driver.
const std::u16string* MessageOf(TNxSQLObject* Object) noexcept;
const std::u16string* MetaDataMessage(TNxSQLMetaData& MetaData) noexcept;
// Keeps E's message on the metadata object: 65535.
DBXResult MetaDataFail(TNxSQLMetaData& MetaData, const std::exception& E) noexcept;
// Runs a metadata command; its cursor becomes the reader.
DBXResult MetaDataExecute(TNxSQLMetaData& MetaData, const std::u16string& Command,
                          DBXHandle* Reader);

}  // namespace nx::flat
