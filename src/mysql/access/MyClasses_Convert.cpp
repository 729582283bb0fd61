// The MySQL record set: values of a row into the slots of a record.
#include "mysql/access/MyClasses.h"

namespace nx {

void TMySQLRecordSet::GetDataFromRow(void*, PMYSQL_ROW) {
  throw EAbstractError();
}

void TMySQLRecordSet::ReadFieldValue(TMySQLFieldDesc&, void*, PMYSQL_ROW) {
  throw EAbstractError();
}

void TMySQLRecordSet::GetDataFromRowPrepClient(void*) {
  throw EAbstractError();
}

void TMySQLRecordSet::SaveMaxTimestamp(const TMySQLFieldDesc&, TDateTime) {
  throw EAbstractError();
}

void TMySQLRecordSet::SetZeroDate(const TMySQLFieldDesc&, void*) {
  throw EAbstractError();
}

TRefPtr<TBlob> TMySQLRecordSet::CreateBlob(const TFieldDesc&) {
  throw EAbstractError();
}

bool TMySQLRecordSet::IsNeedFetchBlock(const TMySQLFieldDesc&, uint16_t) {
  throw EAbstractError();
}

int32_t TMySQLRecordSet::FetchBlockValueSize(const TMySQLFieldDesc&, uint16_t) {
  throw EAbstractError();
}

int32_t TMySQLRecordSet::IncFetchBlockOffset(int32_t, const TMySQLFieldDesc&, uint16_t) {
  throw EAbstractError();
}

}  // namespace nx
