// What a form must hold and where it goes, as its wrapper declares them:
// the fields it requires, the field that must hold an address, and the
// field whose value picks the recipient among the wrapper's own.
#pragma once

#include <optional>
#include <vector>

#include "postern/answer.h"
#include "postern/message.h"
#include "postern/settings.h"

// Checks the fields against the form's rules, in that order; the recipient
// the form's recipient field picks becomes the form's recipient. Answers
// why the form is refused, or nothing.
std::optional<Refusal> checkContents(Settings& form, const std::vector<Field>& fields);
