/*
 * Adds the MySQL metadata writer class to the framework's writer factory and takes it out again;
 * the two calls must pass the same product name and class.
 */
#include "package/DbxKorvelMySqlMetaData.h"

#include "package/DbxKorvelMySqlMetaDataWriter.h"
#include "platform/framework/DBXMetaData.h"

namespace nx {

void DbxKorvelMySqlMetaDataInitialization() {
  TDBXMetaDataWriterFactory::RegisterWriter(SKorvelMySqlProductName,
                                            TDBXKorvelMySqlMetaDataWriter::StaticClass());
}

void DbxKorvelMySqlMetaDataFinalization() {
  TDBXMetaDataWriterFactory::UnRegisterWriter(SKorvelMySqlProductName,
                                              TDBXKorvelMySqlMetaDataWriter::StaticClass());
}

}  // namespace nx
