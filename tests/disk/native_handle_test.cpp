/*
 * Checks that NativeHandle closes each handle it owns exactly once, however ownership moves. The
 * fixture writes two one-byte files, opens them read-only by native path, and counts NtClose
 * entries in the audit for each path. Each test compares those counts around a move, reopen,
 * assignment, Reset or Release.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "disk/native_access.h"
#include "disk/native_handle.h"
#include "tests/test_support.h"

namespace {

using namespace native_access;

class NativeHandleTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        WriteBytes(Folder() / "a.bin", {1});
        WriteBytes(Folder() / "b.bin", {2});
    }
    std::u16string NativePath(const char* name) const { return u"\\??\\" + Wide(Folder() / name); }
    native::NTSTATUS OpenFile(NativeHandle& handle, const char* name) const
    {
        return handle.Open(NativePath(name), FILE_GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                           OPTIONS_SYNCHRONOUS);
    }
    // Counts across the whole audit, so a file closed twice, as a.bin is after Reset, reads 2.
    int Closes(const char* name) const
    {
        int count = 0;
        for (const standin::AuditEntry& entry : standin::Audit()) {
            count += entry.Operation == "NtClose" && entry.Path == NativePath(name);
        }
        return count;
    }
};

TEST_F(NativeHandleTest, ClosesOnceWhereverTheHandleEndsUp)
{
    {
        NativeHandle first;
        ASSERT_EQ(OpenFile(first, "a.bin"), 0);
        ASSERT_TRUE(first);
        NativeHandle moved(std::move(first));
        EXPECT_FALSE(first);  // the moved-from owner holds nothing
        NativeHandle assigned;
        assigned = std::move(moved);
        // The handle has passed through three owners, yet none has closed it; the single close
        // comes when the scope ends.
        EXPECT_EQ(Closes("a.bin"), 0);
    }
    EXPECT_EQ(Closes("a.bin"), 1);
}

TEST_F(NativeHandleTest, TakingAnotherHandleClosesTheOneHeld)
{
    NativeHandle handle;
    ASSERT_EQ(OpenFile(handle, "a.bin"), 0);
    ASSERT_EQ(OpenFile(handle, "b.bin"), 0);  // a reopen closes the first
    EXPECT_EQ(Closes("a.bin"), 1);
    NativeHandle other;
    ASSERT_EQ(OpenFile(other, "a.bin"), 0);
    handle = std::move(other);  // the assignment closes b.bin
    EXPECT_EQ(Closes("b.bin"), 1);
    EXPECT_EQ(Closes("a.bin"), 1);
    handle.Reset();
    EXPECT_EQ(Closes("a.bin"), 2);
    EXPECT_FALSE(handle);
}

TEST_F(NativeHandleTest, ReleaseHandsTheHandleOverAndAFailedOpenHoldsNone)
{
    NativeHandle handle;
    ASSERT_EQ(OpenFile(handle, "a.bin"), 0);
    // After Release, Reset has nothing to close, and no close appears until the raw handle is
    // closed by hand.
    const native::Handle raw = handle.Release();
    EXPECT_FALSE(handle);
    handle.Reset();
    EXPECT_EQ(Closes("a.bin"), 0);
    EXPECT_EQ(native::NtClose(raw), 0);
    EXPECT_EQ(Closes("a.bin"), 1);

    EXPECT_EQ(OpenFile(handle, "missing.bin"), native::StatusObjectNameNotFound);
    EXPECT_FALSE(handle);
}

}  // namespace
