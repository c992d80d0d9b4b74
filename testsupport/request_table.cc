#include "testsupport/request_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// Every path inside `folder`, a folder's with a "/" at its end, sorted.
std::vector<std::string> contents(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = std::filesystem::relative(entry.path(), folder).string();
        paths.push_back(entry.is_directory() ? path + "/" : path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

Env request(const std::string& length, const std::string& type, const std::string& method)
{
    return {{"REQUEST_METHOD", method}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", length}};
}

Env post(const std::string& body)
{
    return request(std::to_string(body.size()));
}

void use_mailbox(Request& request, const TempDir& mailbox, const std::string& mode)
{
    request.dir = mailbox.path();
    if (!mode.empty())
        std::ofstream(mailbox / "mode") << mode;
}

void expect_request(const char* program, const RequestCase& c, Feed feed)
{
    const TempDir mailbox;
    const TempDir registry;
    Request r{c.args, c.env, c.body};
    if (c.registry) {
        for (auto& arg : r.args)
            if (const std::size_t at = arg.find("@REGISTRY@"); at != std::string::npos)
                arg.replace(at, 10, registry.path());
        for (const auto& path : c.registry->before) {
            std::filesystem::create_directories(std::filesystem::path(registry / path).parent_path());
            if (path.back() != '/')
                std::ofstream(registry / path).close();
        }
    }
    use_mailbox(r, mailbox, c.mailerMode);
    r.feed = feed;
    const Outcome out = run_program(c.program != nullptr ? c.program : program, r);
    if (c.pageIsPattern)
        EXPECT_TRUE(std::regex_match(out.out, std::regex(c.page))) << "page differs:\n" << out.out.substr(0, 2000);
    else
        EXPECT_TRUE(out.out == c.page) << "page differs:\n" << out.out.substr(0, 2000);
    if (c.registry) {
        std::vector<std::string> after = c.registry->after;
        std::sort(after.begin(), after.end());
        EXPECT_EQ(contents(registry.path()), after);
    }
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.err, c.log);
    const bool trueLength = std::find(c.env.begin(), c.env.end(),
        std::pair<std::string, std::string>("CONTENT_LENGTH", std::to_string(c.body.size()))) != c.env.end();
    if (feed == Feed::pieces && trueLength) {
        EXPECT_FALSE(out.bodyLeftUnread);
    }
    EXPECT_EQ(file_exists(mailbox / "args"), c.mail.has_value());
    if (c.mail) {
        EXPECT_EQ(read_file(mailbox / "args"), c.mailerArgs);
        EXPECT_EQ(read_file(mailbox / "environment"), mailer_environment);
        EXPECT_TRUE(read_file(mailbox / "message") == *c.mail) << "mail differs:\n"
                                                             << read_file(mailbox / "message").substr(0, 2000);
    }
}

std::vector<RequestParam> request_params(const std::vector<RequestRow>& rows, bool portable)
{
    std::vector<RequestParam> params;
    for (const auto& row : rows) {
        if (portable && (row.runs & portableToo) == 0)
            continue;
        params.emplace_back(row, Feed::file);
        if ((row.runs & once) == 0)
            params.emplace_back(row, Feed::pieces);
    }
    return params;
}

std::string test_name(std::string words)
{
    for (char& c : words)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    return words;
}

std::string request_name(const testing::TestParamInfo<RequestParam>& info)
{
    return test_name(std::get<0>(info.param).what) + (std::get<1>(info.param) == Feed::file ? "_file" : "_pieces");
}
