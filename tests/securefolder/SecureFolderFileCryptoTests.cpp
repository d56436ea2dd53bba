/*
 * Tests `encryptFile` and `decryptFile`, which stream between files in the same nonce, ciphertext
 * and tag format that `encrypt` and `decrypt` use in memory. The fixture gives each test an empty
 * temporary folder and one fixed key, with helpers that write and read bytes and list the folder.
 * Sizes around the 1 MiB chunk and the 16-byte tag check that the two forms interoperate. Failed
 * decryptions must leave no output or temporary file and must not touch a file already at the
 * target. Output is mode 0600 unless a mode is passed, and a missing source throws a POSIX error.
 */
#include "securefolder/CryptoTestSupport.h"

#include "securefolder/SecureFolderCrypto.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick {
namespace {

using namespace test;
namespace Crypto = SecureFolderCrypto;
namespace fs = std::filesystem;

class SecureFolderFileCrypto : public ::testing::Test {
protected:
    // Every file of a test lives in the fixture's own temporary folder.
    fs::path path(const std::string& name) const { return folder.path() / name; }

    void writeBytes(const fs::path& file, const Bytes& bytes) const {
        writeFile(file, std::string(bytes.begin(), bytes.end()));
    }
    Bytes readBytes(const fs::path& file) const {
        const std::string content = readFile(file);
        return Bytes(content.begin(), content.end());
    }
    // Names in the folder, to show that a failed operation left no temporary file behind.
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        // Sorted so the comparisons below do not depend on the order the directory is read in.
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryFolder folder;
    // One fixed key for every test, so only a test that passes another key gets a wrong-key
    // failure.
    const SecureFolderKey key = keyFilledWith(0x5A);
};

// Sizes around the 16-byte tag held back and the 1 MiB reading chunk.
TEST_F(SecureFolderFileCrypto, StreamsTheSameFormatAsTheInMemoryForm) {
    // 1 << 20 is 1048576 bytes, the reading chunk named in the comment above.
    constexpr size_t chunk = 1 << 20;
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, chunk - 17, chunk - 16,
                        chunk - 1, chunk, chunk + 1, chunk + 16, 2 * chunk + 5}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes plaintext = patternBytes(size);
        writeBytes(path("plain"), plaintext);

        Crypto::encryptFile(path("plain"), path("sealed"), key);
        const Bytes sealed = readBytes(path("sealed"));
        // Streaming adds exactly the same 28 bytes as the in-memory form, whatever the size.
        EXPECT_EQ(sealed.size(), size + 28);
        EXPECT_EQ(Crypto::decrypt(sealed, key), plaintext);

        // The other direction: a box made in memory must open through the streaming decryption.
        writeBytes(path("sealed-in-memory"), Crypto::encrypt(plaintext, key));
        Crypto::decryptFile(path("sealed-in-memory"), path("opened"), key);
        EXPECT_EQ(readBytes(path("opened")), plaintext);
    }
}

TEST_F(SecureFolderFileCrypto, DamagedInputLeavesNoOutputAndKeepsAnExistingFile) {
    // Three mebibytes, so damage can sit past the first chunk the decryption reads.
    const Bytes plaintext = patternBytes(3 << 20);
    const Bytes sealed = Crypto::encrypt(plaintext, key);
    const struct {
        const char* what;
        Bytes content;
        bool tooShort;
    } cases[] = {
        {"nonce altered",
         [&] {
             Bytes b = sealed;
             b[0] ^= 1;
             return b;
         }(),
         false},
        {"middle altered",
         [&] {
             Bytes b = sealed;
             b[sealed.size() / 2] ^= 0x80;
             return b;
         }(),
         false},
        {"tag altered",
         [&] {
             Bytes b = sealed;
             b.back() ^= 1;
             return b;
         }(),
         false},
        {"truncated by one byte", Bytes(sealed.begin(), sealed.end() - 1), false},
        {"truncated after one chunk", Bytes(sealed.begin(), sealed.begin() + (1 << 20) + 40), false},
        {"27 bytes", Bytes(sealed.begin(), sealed.begin() + 27), true},
        {"11 bytes", Bytes(sealed.begin(), sealed.begin() + 11), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        writeBytes(path("damaged"), entry.content);
        // The target already exists before each attempt, so the check below shows a failed
        // decryption never overwrites it.
        writeFile(path("existing"), "keep me");
        const auto attempt = [&] { Crypto::decryptFile(path("damaged"), path("existing"), key); };
        if (entry.tooShort)
            expectDecryptionFailed(attempt);
        else
            expectAuthenticationFailure(attempt);
        EXPECT_EQ(readFile(path("existing")), "keep me");
        // Only the two files written by the test remain: no temporary or partial output survives.
        EXPECT_EQ(folderContents(), (std::vector<std::string>{"damaged", "existing"}));
    }
}

TEST_F(SecureFolderFileCrypto, WrongKeyWritesNothing) {
    writeBytes(path("plain"), patternBytes(5000));
    Crypto::encryptFile(path("plain"), path("sealed"), key);
    // A wrong key fails authentication and, as the listing shows, no "opened" file is created.
    expectAuthenticationFailure(
        [&] { Crypto::decryptFile(path("sealed"), path("opened"), keyFilledWith(1)); });
    EXPECT_EQ(folderContents(), (std::vector<std::string>{"plain", "sealed"}));
}

TEST_F(SecureFolderFileCrypto, OutputIsPrivateUnlessAModeIsGiven) {
    writeBytes(path("plain"), patternBytes(10));
    Crypto::encryptFile(path("plain"), path("sealed"), key);
    // Only the decryption is given a mode (0644); the encryption keeps the default.
    Crypto::decryptFile(path("sealed"), path("opened"), key, 0644);
    struct stat sealedStat {
    }, openedStat{};
    ASSERT_EQ(::stat(path("sealed").c_str(), &sealedStat), 0);
    ASSERT_EQ(::stat(path("opened").c_str(), &openedStat), 0);
    // Masking with 0777 keeps just the permission bits; the default output mode is 0600.
    EXPECT_EQ(sealedStat.st_mode & 0777, 0600u);
    EXPECT_EQ(openedStat.st_mode & 0777, 0644u);
}

TEST_F(SecureFolderFileCrypto, MissingSourceIsAPosixError) {
    // A missing source throws an error of domain "POSIX" with code ENOENT from both directions.
    expectError([&] { Crypto::encryptFile(path("absent"), path("sealed"), key); }, "POSIX", ENOENT);
    expectError([&] { Crypto::decryptFile(path("absent"), path("opened"), key); }, "POSIX", ENOENT);
    // Neither failed call created its output file.
    EXPECT_TRUE(folderContents().empty());
}

} // namespace
} // namespace tarnwick
