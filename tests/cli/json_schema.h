#pragma once
// Whether a JSON document gaugehost wrote matches tools/gaugehost/gaugehost.schema.json, as
// tests/cli/validate_json.py (Debian's python3-jsonschema) checks it.

#include <gtest/gtest.h>

#include <string>

namespace gaugehost::cli::testing {

// Success, or a failure that names each place where the document does not match.
::testing::AssertionResult matchesSchema(const std::string& document);

}  // namespace gaugehost::cli::testing
