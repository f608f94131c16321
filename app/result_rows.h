// The result lists as renderings of a scan's records: the rows each list shows for a scan, with the
// class each row's colours follow, and the whole of a scan put into the lists and combo boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "app/result_lists.h"
#include "scan/disk_scan.h"
#include "scan/scan_records.h"

struct ShownRow {
    RowTexts Texts;
    uint32_t Class = 0;  // PackRowClass of the row's DiskRowClass; 0 in lists that colour by column
};

// DiskList: per disk its row (path, size, media, type, "", code with its reading marks, "-" or
// "FAKED", MD5, SHA-1), a row per partition (path, size, "", type, "YES" or "") and a blank row;
// when no disk was found, one row with NoDiskText in its first column. After the disks, per EFI
// system partition its row (path, size, "", "EFI system FAT32", "", how it was read, "-" or
// "DIFFERS"), the rows of its files by folder (a folder's row, then each file's name, size, PE
// facts, and its findings in short, else its signature's verdict in short, else "-" or why it was
// not read) and a blank row.
std::vector<ShownRow> DiskListRows(const ScanResult& scan);
// PropertyList: one row per disk whose descriptors were read: the path without its leading
// backslash, vendor and product, revision, bus, "YES" or "NO", maximum transfer, alignment.
std::vector<ShownRow> PropertyListRows(const ScanResult& scan);
// MbrHexList: the rows of every disk in order (ForEachMbrHexRow).
std::vector<ShownRow> MbrHexListRows(const ScanResult& scan);
// AdditionalScanList: one row per finding, its text in the first column.
std::vector<ShownRow> AdditionalScanRows(const ScanResult& scan);

// Appends the rows of a list.
void AddListRows(ResultList list, const std::vector<ShownRow>& rows);

// Puts a scan's records where the window shows them. Every mode adds the property rows; a report
// scan adds the rows of DiskList, MbrHexList and AdditionalScanList; a disk listing adds each disk
// to DumpCombo (with an "--Old-- " entry for an old MBR shown) and to DeviceCombo, and selects the
// first entry of both.
void ShowScanResult(const ScanResult& scan, ScanMode mode);
