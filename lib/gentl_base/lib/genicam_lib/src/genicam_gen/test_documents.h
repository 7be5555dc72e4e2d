#pragma once

// Documents shared by the writer and builder tests.

#include <string>

#include "genicam_gen/document_builder.h"

namespace genicam_gen::test {

// One node of every kind with every field the kind writes, links resolving within the document.
void add_all_kinds(document_builder& builder);
// Every kind at the least it needs to be a valid node.
void add_minimal_kinds(document_builder& builder);
RegisterDescription golden_description();

// Validates a document text against the GenApi 1.1 schema. Empty text: valid; otherwise the
// validator's messages. Sets `skipped` when no validator is available.
std::string schema_errors(const std::string& document, bool& skipped);

} // namespace genicam_gen::test
