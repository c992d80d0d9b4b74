#include "postern/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A text, the reader it goes through, and what comes of it: the fault, or
// nullptr and the value.
template <auto read>
const char* readWith(std::string_view text)
{
    setting::ValueOf<read> value{};
    // A reader's fault is one of its own literals, never a part of `value`
    // (cppcheck takes the recipients' table of views for its source).
    // cppcheck-suppress returnDanglingLifetime
    return read(text, value);
}

TEST(Settings, ReadersRefuseWhatTheSettingCannotBe)
{
    const struct {
        const char* (*read)(std::string_view);
        const char* text;
        bool taken;
    } cases[] = {
        {readWith<&setting::origin>, "https://www.orvik.example", true},
        {readWith<&setting::origin>, "http://localhost:8080", true},
        {readWith<&setting::origin>, "http://10.0.0.2:65535", true},
        {readWith<&setting::origin>, "http://a-b.example", true},
        {readWith<&setting::origin>, "http://localhost:65536", false},
        {readWith<&setting::origin>, "http://localhost:0", false},
        {readWith<&setting::origin>, "http://localhost:080", false},
        {readWith<&setting::origin>, "http://localhost:", false},
        {readWith<&setting::origin>, "http://localhost:8080/", false},
        {readWith<&setting::origin>, "http://:8080", false},
        {readWith<&setting::origin>, "http://-orvik.example", false},
        {readWith<&setting::origin>, "http://orvik.example.", false},
        {readWith<&setting::origin>, "http://.orvik.example", false},
        {readWith<&setting::origin>, "http://orvik.example-", false},
        {readWith<&setting::origin>, "http://orvik_example", false},
        {readWith<&setting::origin>, "ftp://orvik.example", false},
        {readWith<&setting::origin>, "https://user@orvik.example", false},
        {readWith<&setting::seconds>, "3600", true},
        {readWith<&setting::seconds>, "3601", false},
        {readWith<&setting::seconds>, "030", false},
        {readWith<&setting::seconds>, "", false},
        {readWith<&setting::bytes>, "2147483647", true},
        {readWith<&setting::bytes>, "2147483648", false},
        {readWith<&setting::bytes>, "99999999999", false},
        {readWith<&setting::mailCharset>, "iso-8859-16", true},
        {readWith<&setting::mailCharset>, "ISO-8859-12", false},
        {readWith<&setting::mailCharset>, "ISO-8859-017", false},
        {readWith<&setting::mailCharset>, "Windows-1258", true},
        {readWith<&setting::mailCharset>, "windows-1259", false},
        {readWith<&setting::fileExtensions>, "pdf,TXT", true},
        {readWith<&setting::fileExtensions>, "pdf,", false},
        {readWith<&setting::fileExtensions>, ",pdf", false},
        {readWith<&setting::filePath>, "/var/spool/orvik-cgi/contact", true},
        {readWith<&setting::filePath>, "spool/contact", false},
        {readWith<&setting::filePath>, "/var/spool/a\tb", false},
        {readWith<&setting::messages>, "1000000", true},
        {readWith<&setting::messages>, "1000001", false},
        {readWith<&setting::days>, "36500", true},
        {readWith<&setting::days>, "0", false},
        {readWith<&setting::onOff>, "Off", true},
        {readWith<&setting::onOff>, "yes", false},
        {readWith<&setting::challengeLifetime>, "86400", true},
        {readWith<&setting::challengeLifetime>, "86401", false},
        {readWith<&setting::fieldNames>, "name,message", true},
        {readWith<&setting::fieldNames>, "name,,message", false},
        {readWith<&setting::recipients>, "a:a@orvik.example,b-2_c:b@orvik.example", true},
        {readWith<&setting::recipients>, "a:a@orvik.example,a:b@orvik.example", false},
        {readWith<&setting::recipients>, "a:a@orvik.example,", false},
        {readWith<&setting::recipients>, "a@orvik.example", false},
        {readWith<&setting::recipients>, "a.b:a@orvik.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.read(c.text) == nullptr, c.taken) << c.text;

    // A form's recipients fill a table of a fixed size, which takes no more.
    std::string recipients;
    for (std::size_t i = 0; i < setting::mostRecipients; ++i)
        recipients += "k" + std::to_string(i) + ":a@orvik.example,";
    recipients.pop_back();
    EXPECT_EQ(readWith<&setting::recipients>(recipients), nullptr);
    EXPECT_STREQ(readWith<&setting::recipients>(recipients + ",k:a@orvik.example"), "gives more than 32 recipients");
}

std::string fileText(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A setting of the table that the README or the manual page does not name
// is a setting an administrator cannot find.
TEST(Settings, EveryOneDocumented)
{
    const std::string readme = fileText(README_PATH);
    const std::string manual = fileText(MANUAL_PATH);
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    const struct {
        const char* variable;
        const char* option;
    } rows[] = {
#define SETTING(variable, member, option, fallback, read, help) {#variable, option},
#include "postern/settings.def"
#undef SETTING
    };
    for (const auto& row : rows) {
        EXPECT_NE(readme.find(std::string("`") + row.variable + "`"), std::string::npos) << row.variable;
        EXPECT_NE(manual.find(std::string(".It Dv ") + row.variable + "\n"), std::string::npos) << row.variable;
        if (*row.option == '\0')
            continue;
        // The option whole: `--recipient` is not found in `--recipient-field`.
        EXPECT_TRUE(readme.find(std::string("`") + row.option + "`") != std::string::npos ||
                    readme.find(std::string("`") + row.option + "=") != std::string::npos)
            << row.option;
        // The manual page writes an option's "--" as two flags.
        const std::string name = std::string(row.option).substr(2);
        EXPECT_TRUE(manual.find(".It Fl Fl " + name + "\n") != std::string::npos ||
                    manual.find(".It Fl Fl " + name + " Ns = ") != std::string::npos)
            << row.option;
    }
}

} // namespace
