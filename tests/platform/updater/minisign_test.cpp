/*
 * Checks that public keys and signature files are read correctly and that files verify only
 * against a matching key, content and trusted comment. The suite makes two key pairs once and
 * shares them: the first signs what should verify, the second plays the wrong signer. Bad
 * signatures are made from good ones, by replacing a text line or by decoding one Base64 line,
 * changing its bytes and encoding it again. Line indexes count from 0: untrusted comment,
 * signature, trusted comment, global signature.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <span>

#include "core/model/cell_value.hpp"
#include "platform/minisign.hpp"
#include "tests/platform/updater/update_test_support.hpp"

namespace vennart {
namespace {

using namespace update_test;

// A final line break does not add an empty line: "a\nb\n" gives "a" and "b". Empty lines in
// between are kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        // When no line break is left, nl is npos and the length is larger than the rest of the
        // text, which substr cuts to what is there.
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Ends every line with a line break, the last one too, so it restores what lines_of split if the
// text ended with one.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Rewrites the raw bytes of one Base64 line of a signature file.
std::string edit_line(const std::string& sig, std::size_t line,
                      const std::function<void(std::vector<unsigned char>&)>& edit) {
    auto lines = lines_of(sig);
    std::vector<unsigned char> raw;
    // at() throws if the signature has too few lines, which makes the plain index further down
    // valid.
    EXPECT_TRUE(base64_decode(lines.at(line), raw));
    edit(raw);
    lines[line] = base64_encode(raw);
    return join(lines);
}

class Minisign : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The directory comes first because both key pairs are made
    // under its path, and the teardown deletes in the opposite order.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        keys_ = new Keys(make_keys(dir_->path(), "release"));
        other_ = new Keys(make_keys(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete other_;
        delete keys_;
        delete dir_;
    }

    // A key that cannot be decoded is recorded as a failure and replaced by a blank one, so the
    // caller never reads a value out of an error.
    static minisign::PublicKey key(const Keys& k) {
        auto parsed = minisign::decode_public_key(k.config_pubkey);
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed.value_or(minisign::PublicKey{});
    }

    static TempDir* dir_;
    static Keys* keys_;
    static Keys* other_;
};

TempDir* Minisign::dir_ = nullptr;
Keys* Minisign::keys_ = nullptr;
Keys* Minisign::other_ = nullptr;

// The same key is read from its file and from its configured form, and both have to give equal key
// bytes and an equal id.
TEST_F(Minisign, KeyFileAndConfiguredFormAgree) {
    const std::string file = read_file(keys_->pub);
    auto from_file = minisign::parse_public_key_file(file);
    ASSERT_TRUE(from_file);
    const auto from_config = key(*keys_);
    EXPECT_EQ(from_file->key, from_config.key);
    EXPECT_EQ(from_file->key_id, from_config.key_id);
    // minisign names the key by the same id in the file's comment.
    EXPECT_TRUE(lines_of(file)[0].ends_with(" " + minisign::key_id_hex(from_config.key_id))) << file;

    // The last entry is well-formed Base64, so decoding without an error is not enough to be taken
    // for a key.
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
        EXPECT_FALSE(minisign::decode_public_key(bad)) << bad;
    }
}

// Each case signs the same file with the release key, may alter the signature, and verifies it
// against content that may differ. The expected text shows which check refused it, so a forgery
// stopped for the wrong reason fails the test too.
TEST_F(Minisign, SignaturesOfBothFormsAndTheirForgeries) {
    const auto file = dir_->path() / "archive.gz";
    // The length 26 counts the zero byte and what follows it. Without it the text would end after
    // "payload ".
    write_file(file, std::string("payload \0 with a zero byte", 26));
    const std::string content = read_file(file);

    struct Case {
        const char* name;
        bool legacy;
        std::function<std::string(const std::string& sig)> tamper;  // empty: the signature as made
        // What is verified, not what is signed: signing always uses the unchanged file.
        std::string content;
        const char* failure;  // nullptr: verifies
    };
    // Signs the same bytes with the second key, so the signer is the only difference from a good
    // signature.
    const auto other_signature = [&](bool legacy) {
        const auto copy = dir_->path() / "copy.gz";
        write_file(copy, content);
        return sign(*other_, copy, legacy);
    };
    const auto release_id = key(*keys_).key_id;
    const std::vector<Case> cases = {
        {"prehashed", false, {}, content, nullptr},
        {"legacy", true, {}, content, nullptr},
        {"prehashed, changed file", false, {}, content + "x", "the signature does not match the file"},
        {"legacy, changed file", true, {}, content.substr(1), "the signature does not match the file"},
        {"another key", false, [&](const std::string&) { return other_signature(false); }, content,
         "the signature was made with another key"},
        {"another key under our key id", true,
         [&](const std::string&) {
             // The decoded line starts with two algorithm bytes, then the key id, so the id is
             // written at offset 2. The id check then passes and the signature itself has to fail,
             // unlike in the case before, which stops at the id.
             return edit_line(other_signature(true), 1, [&](auto& raw) {
                 std::copy(release_id.begin(), release_id.end(), raw.begin() + 2);
             });
         },
         content, "the signature does not match the file"},
        {"legacy signature relabelled as prehashed", true,
         [](const std::string& sig) { return edit_line(sig, 1, [](auto& raw) { raw[1] = 'D'; }); }, content,
         "the signature does not match the file"},
        {"changed trusted comment", false,
         [](const std::string& sig) {
             // The signature of the file stays valid here. Only the global signature, which also
             // covers the trusted comment, can show the change.
             auto lines = lines_of(sig);
             lines[2] = "trusted comment: release build, version 9.9.9";
             return join(lines);
         },
         content, "the trusted comment does not match its signature"},
        {"changed global signature", true,
         [](const std::string& sig) { return edit_line(sig, 3, [](auto& raw) { raw[10] ^= 1; }); }, content,
         "the trusted comment does not match its signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass, so one case's changes never reach the next.
        std::string sig_text = sign(*keys_, file, c.legacy);
        if (c.tamper) sig_text = c.tamper(sig_text);
        auto sig = minisign::parse_signature(sig_text);
        ASSERT_TRUE(sig) << sig.error().message;
        if (!c.tamper) {
            // Left out for altered signatures because the relabelled case reads as prehashed
            // although it was made as legacy.
            EXPECT_EQ(sig->prehashed, !c.legacy);
        }

        // A separate file takes the altered content, so the file that later cases sign stays as it
        // was.
        const auto checked = dir_->path() / "checked.gz";
        write_file(checked, c.content);
        const auto from_file = minisign::verify_file(key(*keys_), *sig, checked);
        // The same bytes are verified from memory as well, and both ways have to agree on the
        // result and on the whole message.
        const auto in_memory = minisign::verify(
            key(*keys_), *sig,
            std::span(reinterpret_cast<const unsigned char*>(c.content.data()), c.content.size()));
        if (c.failure == nullptr) {
            EXPECT_TRUE(from_file) << from_file.error().message;
            EXPECT_TRUE(in_memory) << in_memory.error().message;
        } else {
            ASSERT_FALSE(from_file);
            ASSERT_FALSE(in_memory);
            // Only the beginning is compared, which leaves room for details after it.
            EXPECT_TRUE(from_file.error().message.starts_with(c.failure)) << from_file.error().message;
            EXPECT_EQ(from_file.error().message, in_memory.error().message);
        }
    }
}

TEST_F(Minisign, EmptyAndLargeFilesVerify) {
    // The sizes are 0 and 3 << 16, which is 196608 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{3} << 16}) {
        const auto file = dir_->path() / ("sized-" + std::to_string(size));
        std::string content(size, '\0');
        // Multiplying by the odd number 7 takes each run of 256 bytes through all byte values: 3,
        // 10, 17 and so on, with index 37 wrapping from 262 to 6. Zero bytes and bytes above 127
        // are therefore included.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
        write_file(file, content);
        for (bool legacy : {false, true}) {
            auto sig = minisign::parse_signature(sign(*keys_, file, legacy));
            ASSERT_TRUE(sig);
            EXPECT_TRUE(minisign::verify_file(key(*keys_), *sig, file)) << size << " legacy=" << legacy;
        }
    }
}

TEST_F(Minisign, MalformedSignatureFilesAreRefused) {
    const auto file = dir_->path() / "plain";
    write_file(file, "x");
    const std::string good = sign(*keys_, file, false);
    auto lines = lines_of(good);
    // Most entries spoil one part of a good signature and keep the rest. The short signature is
    // cut to 96 characters, still whole Base64 groups that decode to 72 bytes, so it is the length
    // that has to be refused and not the encoding.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"},
        {"no untrusted comment", "comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"no trusted comment", lines[0] + "\n" + lines[1] + "\ncomment: x\n" + lines[3] + "\n"},
        {"signature not base64", lines[0] + "\n@@@@\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"short signature",
         lines[0] + "\n" + lines[1].substr(0, 96) + "\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"unknown algorithm", edit_line(good, 1, [](auto& raw) { raw[1] = 'x'; })},
        {"short global signature", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\nAAAA\n"},
    };
    // No key is involved: these have to be refused while parsing, before anything is verified.
    for (const auto& [name, text] : cases) EXPECT_FALSE(minisign::parse_signature(text)) << name;
    // Windows line ends are read like plain ones.
    std::string crlf;
    for (const auto& l : lines) crlf += l + "\r\n";
    auto sig = minisign::parse_signature(crlf);
    ASSERT_TRUE(sig);
    // Parsing alone would not be enough: a carriage return left on the trusted comment would
    // become part of the signed text and make the global signature fail.
    EXPECT_TRUE(minisign::verify_file(key(*keys_), *sig, file));
}

}  // namespace
}  // namespace vennart
