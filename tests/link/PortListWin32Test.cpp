/*
 * Fills a registry key with values of several kinds and checks which port names
 * RegistrySerialPorts reads from it. SetUp starts each test with an empty key and TearDown removes
 * it, so a test adds its values through the open handle and then has the function read the same
 * key by its path. The machine's real ports play no part.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "ports/PortListWin32.h"

namespace trv4 {
namespace {

// A key of its own under the current user, laid out as SERIALCOMM is: value names are the
// drivers' device names, the data the port names.
class RegistryPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an interrupted run may have left, since its values would turn up in the
        // lists compared here.
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Closed before the deletion: Windows keeps a deleted key until its last handle is closed.
        if (key_ != nullptr) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    void Value(const wchar_t* name, const std::wstring& data, DWORD type = REG_SZ) {
        // The size is in bytes and includes the closing zero, as REG_SZ data should: COM1 takes (4
        // + 1) * 2 = 10.
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    static constexpr const wchar_t* kKey = L"Software\\TRV4_Monitor tests\\SERIALCOMM";
    HKEY key_ = nullptr;
};

TEST_F(RegistryPortsTest, ListsThePortNamesSortedAsAPersonCountsWithoutDuplicates) {
    Value(L"\\Device\\Serial0", L"COM1");
    Value(L"\\Device\\Serial1", L"COM10");
    Value(L"\\Device\\VCP0", L"COM2");
    Value(L"\\Device\\Silabser0", L"COM12");
    Value(L"\\Device\\Again", L"COM2");
    Value(L"\\Device\\Empty", L"");
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key_, L"\\Device\\Number", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    // COM2 belongs to two devices and is listed once; the empty name and the number are passed
    // over.
    EXPECT_EQ(RegistrySerialPorts(HKEY_CURRENT_USER, kKey),
              (std::vector<std::string>{"COM1", "COM2", "COM10", "COM12"}));
}

TEST_F(RegistryPortsTest, NamesOutsideAsciiComeThroughAsUtf8) {
    Value(L"\\Device\\Custom", L"\u041f\u043e\u0440\u04423");  // "Порт3"
    EXPECT_EQ(RegistrySerialPorts(HKEY_CURRENT_USER, kKey), (std::vector<std::string>{"Порт3"}));
}

TEST_F(RegistryPortsTest, MissingOrEmptyKeyGivesNoPorts) {
    // SetUp has made this key but it holds no values; the second key does not exist.
    EXPECT_TRUE(RegistrySerialPorts(HKEY_CURRENT_USER, kKey).empty());
    EXPECT_TRUE(
        RegistrySerialPorts(HKEY_CURRENT_USER, L"Software\\TRV4_Monitor tests\\None").empty());
}

}  // namespace
}  // namespace trv4
