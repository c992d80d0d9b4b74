// A form's settings, from its wrapper's command line over the site's
// compiled-in defaults:
//   postern [--option=value ...] [-s subject] recipient
// The options are the rows of settings.def that have one.
#pragma once

#include <string>
#include <string_view>

#include "postern/settings.h"

// The site's defaults, as config.h holds them.
Settings siteDefaults();

// Takes the options, -s and its subject, and the recipient (a later one
// replaces an earlier one) into `form`, over the site's defaults. Answers
// why the command line cannot be used, or empty.
std::string parseArguments(int argc, char** argv, Settings& form);

// Takes one --option=value into `form`, as the first of its kind on a command
// line; answers why it cannot, or empty.
std::string takeOption(Settings& form, std::string_view arg);
