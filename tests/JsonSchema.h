// A validator for the part of JSON Schema the repository's schemas use: type, const, enum,
// properties, required, additionalProperties (true or false), items, minimum, maximum,
// pattern (ECMAScript), and $ref to "#/$defs/NAME". Annotations (title, description, $schema)
// are ignored. Any other keyword is reported, so that a schema never uses more than is checked.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace dtntest
{

// Walks a JSON schema and a JSON document together and collects every mismatch as a line of text.
// Validate starts Check at the root, and Check calls itself for each member, array element and
// $ref target, passing down the path so far and one shared list of faults. Nothing stops at the
// first fault. A subschema is visited only where the document holds a value for it, so its
// keywords are looked at only then.
class JsonSchema
{
public:
    explicit JsonSchema(nlohmann::json schema) : _root(std::move(schema)) {}

    // The faults of the document, one line each ("/messages/0/arrived: ..."); empty when valid.
    std::vector<std::string> Validate(const nlohmann::json& document) const
    {
        std::vector<std::string> faults;
        // The empty path stands for the document itself, so a fault at the top starts with ": ".
        Check(_root, document, "", faults);
        return faults;
    }

private:
    static bool HasType(const nlohmann::json& value, const std::string& type)
    {
        if (type == "object")
            return value.is_object();
        if (type == "array")
            return value.is_array();
        if (type == "string")
            return value.is_string();
        if (type == "boolean")
            return value.is_boolean();
        if (type == "integer")
            return value.is_number_integer();
        // Holds for integers too: 3 passes as "integer" and as "number", 3.5 only as "number".
        if (type == "number")
            return value.is_number();
        if (type == "null")
            return value.is_null();
        // An unknown type name matches nothing, so it shows up as a "not of type" fault.
        return false;
    }

    void Check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
               std::vector<std::string>& faults) const
    {
        // "$defs" is skipped here because its entries are applied only through a $ref.
        static const std::vector<std::string> annotations = {"title", "description", "$schema",
                                                             "$defs", "$id"};
        for (const auto& [keyword, rule] : schema.items())
        {
            if (std::find(annotations.begin(), annotations.end(), keyword) != annotations.end())
                continue;
            if (keyword == "$ref")
            {
                const std::string ref = rule.get<std::string>();
                const std::string prefix = "#/$defs/";
                // rfind from position 0 tests only the start of the text. "#/$defs/message" leaves
                // "message", looked up as one key of the root's "$defs", even when this schema is
                // nested. The path stays as it is, since a $ref does not go down into the value.
                if (ref.rfind(prefix, 0) != 0 ||
                    !_root["$defs"].contains(ref.substr(prefix.size())))
                    faults.push_back(at + ": unknown $ref " + ref);
                else
                    Check(_root["$defs"][ref.substr(prefix.size())], value, at, faults);
            }
            else if (keyword == "type")
            {
                bool any = false;
                // A single type name is looped over as one element, so "string" and ["string",
                // "null"] share this code; one match is enough.
                for (const nlohmann::json& type : rule.is_array() ? rule : nlohmann::json{rule})
                    any = any || HasType(value, type.get<std::string>());
                if (!any)
                    faults.push_back(at + ": not of type " + rule.dump());
            }
            else if (keyword == "const")
            {
                // Numbers compare by value, so 1 equals 1.0.
                if (value != rule)
                    faults.push_back(at + ": " + value.dump() + " is not " + rule.dump());
            }
            else if (keyword == "enum")
            {
                if (std::find(rule.begin(), rule.end(), value) == rule.end())
                    faults.push_back(at + ": " + value.dump() + " is not one of " + rule.dump());
            }
            else if (keyword == "minimum")
            {
                // The bound itself passes. A value that is not a number is left to "type" to
                // report, as "maximum" and "pattern" do for their kinds.
                if (value.is_number() && value.get<double>() < rule.get<double>())
                    faults.push_back(at + ": below " + rule.dump());
            }
            else if (keyword == "maximum")
            {
                if (value.is_number() && value.get<double>() > rule.get<double>())
                    faults.push_back(at + ": above " + rule.dump());
            }
            else if (keyword == "pattern")
            {
                // A match anywhere in the string is enough: "[0-9]" accepts "a1", so a pattern for
                // the whole text needs ^ and $.
                if (value.is_string() && !std::regex_search(value.get<std::string>(),
                                                            std::regex(rule.get<std::string>())))
                    faults.push_back(at + ": " + value.dump() + " does not match " + rule.dump());
            }
            else if (keyword == "required")
            {
                // Only presence counts: a member holding null is not missing.
                if (value.is_object())
                    for (const nlohmann::json& name : rule)
                        if (!value.contains(name.get<std::string>()))
                            faults.push_back(at + ": no " + name.get<std::string>());
            }
            else if (keyword == "properties")
            {
                // An absent member is no fault here; "required" reports it. Below "/messages/0",
                // the member "arrived" is checked at "/messages/0/arrived".
                if (value.is_object())
                    for (const auto& [name, property] : rule.items())
                        if (value.contains(name))
                            Check(property, value[name], at + "/" + name, faults);
            }
            else if (keyword == "additionalProperties")
            {
                // Only the "properties" beside this keyword count, not those behind a $ref.
                // Without any, each member is a fault.
                if (value.is_object() && rule == false)
                    for (const auto& [name, member] : value.items())
                        if (!schema.contains("properties") || !schema["properties"].contains(name))
                            faults.push_back(at + ": undocumented field " + name);
            }
            else if (keyword == "items")
            {
                // One schema applies to all elements, with paths counted from 0; an empty array
                // passes.
                if (value.is_array())
                    for (std::size_t i = 0; i < value.size(); ++i)
                        Check(rule, value[i], at + "/" + std::to_string(i), faults);
            }
            else
                faults.push_back(at + ": the schema uses " + keyword + ", which is not checked");
        }
    }

    // Kept whole, because each $ref is resolved from the root however deep Check is.
    nlohmann::json _root;
};

} // namespace dtntest
