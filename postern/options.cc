#include "postern/options.h"

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "config.h"
#include "errorlog/errorlog.h"
#include "postern/message.h"

namespace {

// A row of settings.def: its option (empty for a setting of the site's
// only), its site default, and how a form takes it: in place of the value
// it had, or, `again` for an option given once more, added to it when the
// setting is a list (--recipient), in place of it otherwise.
struct Option {
    std::string_view name;
    const char* siteDefault;
    const char* (*take)(Settings& form, std::string_view text, bool again);  // answers why it cannot, or nullptr
    bool isSwitch;  // given with no value: --json
};

constexpr Option options[] = {
#define SETTING(variable, member, option, fallback, read, help)                                                       \
    {option, site::variable,                                                                                          \
     [](Settings& form, std::string_view text, bool again) {                                                          \
         if (!again)                                                                                                  \
             form.member = {};                                                                                        \
         return setting::read(text, form.member);                                                                     \
     },                                                                                                               \
     std::is_same_v<decltype(Settings::member), bool>},
#include "postern/settings.def"
#undef SETTING
};
constexpr std::size_t optionCount = std::size(options);

constexpr Settings defaults()
{
    Settings form;
    for (const auto& option : options)
        option.take(form, option.siteDefault, false);
    return form;
}

constexpr bool defaultsPass()
{
    Settings form;
    for (const auto& option : options)
        if (option.take(form, option.siteDefault, false) != nullptr)
            return false;
    return true;
}
// CMake has checked the cache with the same readers when it configured.
static_assert(defaultsPass(), "a site default that its reader refuses");

// Takes one --option=value into `form`; answers why it cannot, or empty.
// `given` notes the options given so far.
std::string takeOne(Settings& form, std::string_view arg, std::bitset<optionCount>& given)
{
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    std::size_t index = optionCount;
    for (std::size_t i = 0; i < optionCount; ++i)
        if (!options[i].name.empty() && options[i].name == name)
            index = i;
    if (index == optionCount)
        return "option " + log_quoted(name) + " is not one of postern's";
    const Option* option = &options[index];
    const bool again = given[index];
    given[index] = true;
    if (option->isSwitch) {
        if (equals != std::string_view::npos)
            return std::string(name) + " takes no value";
        option->take(form, "on", again);
        return {};
    }
    if (equals == std::string_view::npos)
        return std::string(name) + " without \"=\" and a value";
    const std::string_view value = arg.substr(equals + 1);
    if (value.empty())
        return std::string(name) + " with an empty value";
    if (const char* fault = option->take(form, value, again); fault != nullptr)
        return std::string(name) + " " + log_quoted(value) + " " + fault;
    return {};
}

} // namespace

std::string takeOption(Settings& form, std::string_view arg)
{
    std::bitset<optionCount> given;
    return takeOne(form, arg, given);
}

Settings siteDefaults()
{
    static constexpr Settings fromConfig = defaults();
    return fromConfig;
}

std::string parseArguments(int argc, char** argv, Settings& form)
{
    form = siteDefaults();
    std::string fault;
    const auto refuse = [&](std::string why) {
        if (fault.empty())
            fault = std::move(why);
    };
    // A server that follows CGI's search-query rule (Apache httpd does) makes
    // the command line from a query string that holds no "=": the arguments
    // may then be the visitor's.
    if (const char* query = std::getenv("QUERY_STRING");
        query != nullptr && *query != '\0' && std::strchr(query, '=') == nullptr)
        refuse("query string " + log_quoted(query) +
               " holds no \"=\": the server may have made the command line from it");
    std::bitset<optionCount> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) == "--") {
            refuse(takeOne(form, arg, given));
        } else if (!arg.empty() && arg[0] == '-') {
            if (arg.size() < 2 || arg[1] != 's')
                refuse("option " + log_quoted(arg) + " is not -s");
            else if (i + 1 >= argc)
                refuse("-s without a subject");
            else
                form.subject = argv[++i];
        } else {
            form.recipient = arg;
        }
    }
    // The recipient and the subject end up in the mail's header lines. A
    // form whose field picks its recipient needs none of its own, but for
    // a field that picks none.
    const bool picks = !form.recipientField.empty() || form.recipients.count != 0;
    if (form.recipientField.empty() && form.recipients.count != 0)
        refuse("--recipient without --recipient-field");
    if (!form.recipientField.empty() && form.recipients.count == 0)
        refuse("--recipient-field without --recipient");
    if (form.recipient.empty() && !picks)
        refuse("no recipient");
    if (setting::hasLineBreak(form.recipient))
        refuse("line break in the recipient " + log_quoted(form.recipient));
    if (setting::hasLineBreak(form.subject))
        refuse("line break in the subject " + log_quoted(form.subject));
    refuse(headerTooLong(form));
    // A challenge is used once: its key goes with the folder that records it.
    if (form.challengeKey.empty() != form.challengeRegistry.empty())
        refuse(form.challengeKey.empty() ? "--challenge-registry without --challenge-key"
                                         : "--challenge-key without --challenge-registry");
    return fault;
}
