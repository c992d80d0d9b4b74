#include "postern/contents.h"

#include <algorithm>
#include <string>

#include "errorlog/errorlog.h"

namespace {

// Each name of a list separated by commas.
template <class Each>
void forEachName(std::string_view list, Each each)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        each(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
}

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The first field named `name`, or nullptr.
const Field* fieldNamed(const std::vector<Field>& fields, std::string_view name)
{
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& field) { return field.name == name; });
    return found != fields.end() ? &*found : nullptr;
}

// The required fields that no field of the form fills: present with a value
// that is not only white space, or a file.
std::optional<Refusal> checkRequired(const Settings& form, const std::vector<Field>& fields)
{
    std::vector<std::string> missing;
    forEachName(form.required, [&](std::string_view name) {
        if (std::none_of(fields.begin(), fields.end(), [&](const Field& field) {
                return field.name == name && (field.file != nullptr || !blank(field.value));
            }))
            missing.emplace_back(name);
    });
    if (missing.empty())
        return std::nullopt;
    std::string shown;
    std::string logged;
    for (const auto& name : missing) {
        shown.append(shown.empty() ? "" : ", ").append(name);
        logged.append(logged.empty() ? "" : ", ").append(log_quoted(name));
    }
    return Refusal{Fault::missingFields, "the form was sent without the fields " + logged, {shown}, missing};
}

// Every field of the address field's name that is not empty holds one plain
// address.
std::optional<Refusal> checkAddress(const Settings& form, const std::vector<Field>& fields)
{
    if (form.addressField.empty())
        return std::nullopt;
    for (const auto& field : fields)
        if (field.name == form.addressField && !field.value.empty() &&
            (field.file != nullptr || !setting::isPlainAddress(field.value)))
            return Refusal{Fault::notAnAddress,
                           "field " + log_quoted(field.name) + " holds no plain address: " + log_quoted(field.value),
                           {std::string(field.name)},
                           {std::string(field.name)}};
    return std::nullopt;
}

// The recipient that the first field of the recipient field's name picks by
// its key; the form's own recipient, if any, when it picks none.
std::optional<Refusal> chooseRecipient(Settings& form, const std::vector<Field>& fields)
{
    if (form.recipientField.empty())
        return std::nullopt;
    const Field* field = fieldNamed(fields, form.recipientField);
    if (field != nullptr && field->file == nullptr)
        for (std::size_t i = 0; i < form.recipients.count; ++i)
            if (form.recipients.entries[i].key == field->value) {
                form.recipient = form.recipients.entries[i].address;
                return std::nullopt;
            }
    if (!form.recipient.empty())
        return std::nullopt;
    const std::string name(form.recipientField);
    return Refusal{Fault::noRecipient,
                   "recipient field " + log_quoted(name) +
                       (field == nullptr ? std::string(" missing") : " holds no key of the form: " + log_quoted(field->value)),
                   {name},
                   {name}};
}

} // namespace

std::optional<Refusal> checkContents(Settings& form, const std::vector<Field>& fields)
{
    if (auto refused = checkRequired(form, fields))
        return refused;
    if (auto refused = checkAddress(form, fields))
        return refused;
    return chooseRecipient(form, fields);
}
