// Signed releases: keys made by `update-server keygen`, and records served and exported signed
// with them, checked here natively with OpenSSL the way updaters check them.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "ReleaseKey.h"
#include "ServerProcess.h"
#include "SignedRecords.h"

using namespace testing_vendor;

namespace {

std::string Decode64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    bytes.resize(n < 0 ? 0
                       : static_cast<size_t>(n) - (text.ends_with("==")  ? 2
                                                   : text.ends_with("=") ? 1
                                                                         : 0));
    return bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char sum[32];
    EVP_Digest(bytes.data(), bytes.size(), sum, nullptr, EVP_sha256(), nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return hex;
}

// What an updater built with `publicKey` (base64 of X||Y) checks: the signature over the bytes
// up to "sig=", as raw r||s.
bool Verifies(const std::string& publicKey, const std::string& record) {
    const size_t sig = record.find(";sig=");
    std::string point(1, '\x04');
    point += Decode64(publicKey);
    const std::string raw = sig == std::string::npos ? "" : Decode64(record.substr(sig + 5));
    if (sig == std::string::npos || point.size() != 65 || raw.size() != 64) return false;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(from);
    EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params);
    const auto* rs = reinterpret_cast<const unsigned char*>(raw.data());
    ECDSA_SIG* parts = ECDSA_SIG_new();
    ECDSA_SIG_set0(parts, BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(parts, &der);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, der, length, reinterpret_cast<const unsigned char*>(record.data()),
                         sig + 1) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(parts);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return ok;
}

// `update-server keygen folder`: its standard output, and whether it succeeded.
std::string Keygen(const fs::path& folder, bool& succeeded) {
    FILE* out =
        ::popen((std::string(UPDATE_SERVER_PROGRAM) + " keygen " + folder.string() + " 2>/dev/null")
                    .c_str(),
                "r");
    std::string text;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, out)) text.append(chunk, n);
    succeeded = ::pclose(out) == 0;
    return text;
}

const std::regex kRecord(
    R"(#([0-9.]+)#(http://127\.0\.0\.1:\d+/)([^#]+)#sha256=([0-9a-f]{64});size=(\d+);sig=[A-Za-z0-9+/]{86}==)");

}  // namespace

TEST(Signing, KeygenWritesAKeyOnlyItsOwnerReadsAndPrintsThePublicKey) {
    TempFolder place;
    bool succeeded = false;
    const std::string printed = Keygen(place.Path() / "keys", succeeded);
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(std::regex_match(printed, std::regex("[A-Za-z0-9+/]{86}==\n"))) << printed;
    struct stat info {};
    ASSERT_EQ(::stat((place.Path() / "keys" / "release-key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string key = ReadBytes(place.Path() / "keys" / "release-key.pem");
    EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----")) << key;
    // A second keygen never replaces a key updaters were built with.
    EXPECT_EQ(Keygen(place.Path() / "keys", succeeded), "");
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(ReadBytes(place.Path() / "keys" / "release-key.pem"), key);
}

// The record covers the bytes that are served, is signed once, and is signed again when a new
// program is published, under a new version or under the same one.
TEST(Signing, TheServedRecordCoversTheServedProgramAndFollowsItsChanges) {
    TempFolder place;
    const fs::path release = place.Path() / "release";
    bool succeeded = false;
    const std::string publicKey = Keygen(place.Path() / "keys", succeeded).substr(0, 88);
    ASSERT_TRUE(succeeded);
    WriteRelease(release, Fixture("v2_0_1_5.exe"));
    WriteBytes(release / "release.ini",
               ReadBytes(release / "release.ini") + "signing_key = ../keys/release-key.pem\n");
    ServerProcess server({"--listen", "127.0.0.1:0", "--poll", "0.1", release.string()});
    ASSERT_TRUE(server.WaitUntilListening()) << server.Errors();
    const auto record = [&] {
        return Get(server.Port(), "/freeUpdate/update.asp?action=Auto").body;
    };

    const fs::path longer = place.Path() / "longer.exe";
    WriteBytes(longer, ReadBytes(Fixture("v2_0_1_5.exe")) + "appended after the image");
    const struct {
        fs::path published;  // empty: the first one
        const char* version;
    } steps[] = {{"", "2.0.1.5"}, {Fixture("v2_0_2_0.exe"), "2.0.2.0"}, {longer, "2.0.1.5"}};
    std::string before;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.published.string());
        if (!step.published.empty()) Publish(release, step.published);
        std::string now = record();
        for (int i = 0; i < 100 && now == before; ++i, usleep(50000)) now = record();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(now, parts, kRecord)) << now;
        EXPECT_EQ(parts[1], step.version);
        EXPECT_TRUE(Verifies(publicKey, now));
        const std::string served = Get(server.Port(), parts[3].str().insert(0, 1, '/')).body;
        const std::string expected =
            ReadBytes(step.published.empty() ? Fixture("v2_0_1_5.exe") : step.published);
        EXPECT_TRUE(served == expected);
        EXPECT_EQ(parts[4], Sha256Hex(served));
        EXPECT_EQ(parts[5], std::to_string(served.size()));
        EXPECT_EQ(record(), now) << "signed more than once";
        std::string altered = now;
        altered[1] ^= 1;
        EXPECT_FALSE(Verifies(publicKey, altered));
        before = now;
    }
}

TEST(Signing, AKeyThatCannotBeReadStopsTheServer) {
    TempFolder place;
    WriteRelease(place.Path(), Fixture("v2_0_1_5.exe"));
    WriteBytes(place.Path() / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    for (const char* key : {"missing.pem", "not-a-key.pem"}) {
        ServerProcess server({"--listen", "127.0.0.1:0", "--signing-key",
                              (place.Path() / key).string(), place.Path().string()});
        EXPECT_FALSE(server.WaitUntilListening());
        EXPECT_NE(server.Errors().find("signing key"), std::string::npos) << server.Errors();
    }
}

// The server and `export` sign records of the same program (at their own addresses) into the
// same file, maybe at the same moment: each record is kept, and none of them fails.
TEST(Signing, SignersAtOnceKeepEachOthersRecords) {
    TempFolder place;
    bool succeeded = false;
    Keygen(place.Path() / "keys", succeeded);
    ASSERT_TRUE(succeeded);
    std::string error;
    const auto key = vendor::ReleaseKey::Load(place.Path() / "keys" / "release-key.pem", error);
    ASSERT_TRUE(key) << error;
    const fs::path records = place.Path() / "signed-records.txt";
    constexpr int kSigners = 4;
    std::vector<std::string> failures(kSigners);
    std::vector<std::thread> signers;
    for (int signer = 0; signer < kSigners; ++signer)
        signers.emplace_back([&, signer] {
            for (int round = 0; round < 20 && failures[signer].empty(); ++round) {
                const std::string part = "#2.0.1." + std::to_string(round) + "#http://site" +
                                         std::to_string(signer) + "/a.exe#sha256=ab;size=1;";
                if (vendor::SignedRecord(*key, part, records, failures[signer]).empty() &&
                    failures[signer].empty())
                    failures[signer] = "no record";
            }
        });
    for (std::thread& signer : signers) signer.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    // Each signer's last record of the same file is there.
    const std::string kept = ReadBytes(records);
    for (int signer = 0; signer < kSigners; ++signer)
        EXPECT_NE(kept.find("#2.0.1.19#http://site" + std::to_string(signer) + "/"),
                  std::string::npos)
            << kept;
}
