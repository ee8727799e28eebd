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
    Cancelled,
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
    // The reply's `msg`: exact texts, where "{...}" stands for a number or
    // text filled in; empty where it is the action's own failure text (its
    // success text for code 0).
    std::vector<const char *> zh;
};

// In lookup order: a reply has the result of the first row whose code (or
// none), actions and messages (or none) match it.
const std::vector<Row> &table();
const Row &row(Id id);
// The one Chinese message of a row that has exactly one.
QString message(Id id);

// The row of a reply: its action, `success` and `msg`; null when none
// matches.
const Row *lookup(const QString &action, int success, const QString &msg);

// The README section (a Markdown table) and the ES module web/results.js.
QString markdown();
QString javascript();
// Puts `section` between the README's results markers; false when the
// markers are missing.
bool replaceReadmeSection(QString *readme, const QString &section);

} // namespace results
