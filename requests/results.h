// Every result a reply can carry, in one table: the `success` value, the
// actions that give it, a stable English name and sentence, and the Chinese
// message(s) the reply carries.  Several values mean different things in
// different actions (-1 is "not open", "already open", "not found", ...);
// the rows tell them apart by action and message.  The README's table and
// web/results.js are rendered from here.
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace results {

// The rows a handler names directly.
enum class Id {
    Ok,
    ReaderNotOpen,
    ReaderAlreadyOpen,
    ReaderNotFound,
    BadKeyType,
    BadCardType,
    NotAvailable,
    Cancelled,
    TooManyRequests,
    BadParameter,
    Other, // a row no handler names
};

struct Row {
    Id id;
    const char *name;
    // The reply's `success`; none where it varies (the sentence says how).
    std::optional<int> code;
    // Action names, or "*" for every action.
    std::vector<const char *> actions;
    const char *en;
    // The reply's `msg`: exact texts, where "%ld" and "%s" stand for a
    // number or text filled in; empty where it is the action's own failure
    // text (its success text for code 0).
    std::vector<const char *> zh;
};

const std::vector<Row> &table();
const Row &row(Id id);
// The `success` of a row with a fixed value.
int code(Id id);
// The one Chinese message of a row that has exactly one.
QString message(Id id);

// The row of a reply, as the web client finds it: among the rows of its
// `success`, those naming its action before those for every action; in each,
// an exact message before a message with placeholders, then the first row
// of the action, then the first for every action.  Null when no row has
// that value.
const Row *lookup(const QString &action, int success, const QString &msg);

// The two texts an action replies with for its own result: the failure
// text beside the reader's code, the success text beside 0.  `variant`
// tells them apart where one action has several (a card type, or the step
// that failed); "%ld" in a failure text stands for the failing step's code.
struct ActionTexts {
    const char *action;
    const char *variant;
    const char *failure;
    const char *success;
};
const std::vector<ActionTexts> &actionTable();
// The texts of `action` and `variant`; empty texts for a pair the table
// does not have.
ActionTexts actionTexts(const QString &action, const char *variant = "");

// The README section (a Markdown table) and the ES module web/results.js.
QString markdown();
QString javascript();
// Puts `section` between the README's results markers; false when the
// markers are missing.
bool replaceReadmeSection(QString *readme, const QString &section);

} // namespace results
