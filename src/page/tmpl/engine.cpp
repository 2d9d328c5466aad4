/*
 * Compiles and renders a small template language over JSON values. add_template splits the source
 * into text, `{{ }}` and `{% %}` pieces, dropping comments and applying `-` white-space trimming.
 * It then tokenizes each tag, parses the expressions and compiles `if`, `for` and `set` into a
 * node tree, giving every name and key read a numbered slot. render and render_to run a fresh
 * Renderer over that tree against a context, and the Renderer sizes its per-slot caches from those
 * counts. Filters are bound by name when a template compiles, so they must be added before the
 * templates that use them.
 */
#include "page/tmpl/engine.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "page/tmpl/text.hpp"
#include "utf8.hpp"

namespace kestrow::page::tmpl {

// Null prints as nothing and a string as its own text. Anything else prints as compact JSON, with
// bytes that are not valid UTF-8 replaced rather than throwing: true gives "true" and [1, 2] gives
// "[1,2]".
std::string as_str(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// ---- source pieces: text, `{{ }}` and `{% %}`, comments dropped ----

struct Piece {
    enum Kind { Text, Output, Statement } kind;
    std::string body;
    // The line where the piece starts in the source, used in every error message about it.
    int line;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::unexpected<Error> fail_at(int line, std::string message) {
    return fail(fmt::format("line {}: {}", line, message));
}

// The offset of `close` in `src` from `from`, skipping quoted strings; npos when there is none.
std::size_t find_close(std::string_view src, std::size_t from, std::string_view close, bool quotes) {
    for (std::size_t i = from; i < src.size(); ++i) {
        const char c = src[i];
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // string and a `}}` inside the string does not end the tag; a quote left open means the
        // tag has no end at all.
        if (quotes && (c == '"' || c == '\'')) {
            for (++i; i < src.size() && src[i] != c; ++i)
                if (src[i] == '\\') ++i;
            if (i >= src.size()) return std::string_view::npos;
            continue;
        }
        if (src.compare(i, close.size(), close) == 0) return i;
    }
    return std::string_view::npos;
}

// Walks the source once, cutting out the text between tags and the body of each tag, while `line`
// counts the newlines passed so that every piece knows where it starts. A `-` after the opening
// braces trims white space from the end of the text before the tag. A `-` before the closing
// braces trims it from the start of the text after the tag.
Result<std::vector<Piece>> split_pieces(std::string_view src) {
    std::vector<Piece> pieces;
    int line = 1;
    bool strip_next = false;
    std::size_t pos = 0;
    // strip_next is set by a closing `-` and used up by the very next call, even when that text is
    // empty because another tag follows at once, so trimming never reaches past a tag.
    const auto add_text = [&](std::string_view text) {
        if (strip_next) {
            while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
            strip_next = false;
        }
        if (!text.empty()) pieces.push_back({Piece::Text, std::string(text), line});
    };
    const auto count_lines = [&](std::string_view text) {
        for (char c : text) line += c == '\n';
    };
    while (pos < src.size()) {
        std::size_t open = pos;
        // A `{` not followed by `{`, `%` or `#` is plain text, so the search moves on past it; a
        // `{` as the last character ends the search for tags.
        while ((open = src.find('{', open)) != std::string_view::npos && open + 1 < src.size() &&
               src[open + 1] != '{' && src[open + 1] != '%' && src[open + 1] != '#')
            ++open;
        if (open == std::string_view::npos || open + 1 >= src.size()) {
            add_text(src.substr(pos));
            break;
        }
        add_text(src.substr(pos, open - pos));
        // Lines are counted after add_text so that the text piece records the line it starts on,
        // while tag_line becomes the line of the tag's opening braces.
        count_lines(src.substr(pos, open - pos));
        const char type = src[open + 1];
        const int tag_line = line;
        std::size_t inner = open + 2;
        if (inner < src.size() && src[inner] == '-') {
            ++inner;
            // Trimming only touches a text piece directly before the tag, and a text made only of
            // white space is dropped entirely.
            if (!pieces.empty() && pieces.back().kind == Piece::Text) {
                std::string& prev = pieces.back().body;
                while (!prev.empty() && is_space(prev.back())) prev.pop_back();
                if (prev.empty()) pieces.pop_back();
            }
        }
        const std::string close = type == '{' ? "}}" : type == '%' ? "%}" : "#}";
        const std::size_t end = find_close(src, inner, close, type != '#');
        // The message shows the opening pair, for example "`{%` is never closed", because the
        // doubled brace in the format string prints as a single one.
        if (end == std::string_view::npos) return fail_at(tag_line, fmt::format("`{{{}` is never closed", type));
        std::size_t body_end = end;
        if (body_end > inner && src[body_end - 1] == '-') {
            --body_end;
            strip_next = true;
        }
        // The tag's own newlines are counted too, so text after a multi-line tag starts on the
        // right line.
        count_lines(src.substr(open, end + 2 - open));
        pos = end + 2;
        // Comments stop here and leave no piece, but their `-` trimming has already been applied
        // on both sides.
        if (type == '#') continue;
        std::string_view body = src.substr(inner, body_end - inner);
        while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
        while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
        // Tag bodies are kept trimmed, so `{{ x }}` and `{{x}}` compile alike.
        pieces.push_back({type == '{' ? Piece::Output : Piece::Statement, std::string(body), tag_line});
    }
    return pieces;
}

// ---- tokens of one tag ----

struct Token {
    enum Kind { Name, String, Number, Op, End } kind = End;
    std::string text;
    // value holds the decoded value of a Number or String token, while text keeps the source
    // spelling that error messages show.
    Json value;
};

// Turns one tag body into names, numbers, strings and operators. The result always ends with an
// End token, so the parser can look one token ahead without a bounds check.
Result<std::vector<Token>> tokenize(std::string_view s, int line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (is_space(c)) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            tokens.push_back({Token::Name, std::string(s.substr(i, j - i)), {}});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            // A dot counts as a fraction only when a digit follows it, so in `1.x` the number is 1
            // and the dot stays an attribute access.
            bool fraction = j + 1 < s.size() && s[j] == '.' && std::isdigit(static_cast<unsigned char>(s[j + 1]));
            if (fraction) {
                ++j;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            }
            const std::string text(s.substr(i, j - i));
            Json value = Json::parse(text, nullptr, false);
            // Parsed without exceptions, an integer beyond 64 bits comes back as a floating-point
            // number. A whole number that did not stay an integer is therefore refused as too
            // large instead of being rounded.
            if (value.is_discarded() || (!fraction && !value.is_number_integer()))
                return fail_at(line, fmt::format("the number {} is too large", text));
            tokens.push_back({Token::Number, text, std::move(value)});
            i = j;
        } else if (c == '"' || c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            // Only \n and \t are translated. A backslash before any other character keeps just
            // that character, so an escaped quote or backslash gives the quote or backslash
            // itself.
            for (; j < s.size() && s[j] != c; ++j) {
                if (s[j] != '\\' || j + 1 >= s.size()) {
                    text += s[j];
                    continue;
                }
                const char e = s[++j];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            if (j >= s.size()) return fail_at(line, "a string is never closed");
            tokens.push_back({Token::String, std::string(s.substr(i, j + 1 - i)), Json(text)});
            i = j + 1;
        } else {
            static constexpr std::string_view two[] = {"==", "!=", "<=", ">="};
            std::string op(1, c);
            for (auto t : two)
                if (s.substr(i, 2) == t) op = t;
            // Any other character is refused here, including `-`, `*` and a lone `!`, so the
            // parser only ever sees these operators.
            if (op.size() == 1 && std::string_view("<>+()[].,|=").find(c) == std::string_view::npos)
                return fail_at(line, fmt::format("unexpected character `{}`", c));
            tokens.push_back({Token::Op, op, {}});
            i += op.size();
        }
    }
    tokens.push_back({Token::End, "", {}});
    return tokens;
}

// ---- expressions ----

enum class Builtin { None, Pluralize, Length, Safe, Split, Last };
enum class Cmp { Eq, Ne, Lt, Gt, Le, Ge };

struct Expr {
    // One node type serves every expression, and which fields matter depends on the kind; for
    // two-operand kinds args holds the left operand, then the right.
    enum class Kind { Literal, Name, Attr, Item, Filter, Test, Not, And, Or, Compare, Add } kind;
    int line = 0;
    Json literal;
    std::string name;  // variable, key, filter, test or operator
    bool negate = false;
    std::vector<std::unique_ptr<Expr>> args;  // args[0] is the operand
    // Named call arguments in their written order; positional ones follow the operand in args.
    std::vector<std::pair<std::string, std::unique_ptr<Expr>>> named;
    // A filter registered with the engine, bound while compiling; it is null for a builtin filter,
    // which builtin names instead.
    const Program* program = nullptr;
    Builtin builtin = Builtin::None;
    Cmp cmp = Cmp::Eq;        // Compare
    bool names_loop = false;  // a Name that is `loop`
    // An Attr of a `loop` that is no loop's variable: which of its keys, when the template is in a loop.
    enum class LoopKey { None, First, Index0, Other } loop_key = LoopKey::None;
    int frame = -1;        // a Name that is the variable of the loop this deep, counted from the outermost
    int set = -1;          // a Name some `set` of the template gives a value: that value's place
    std::size_t key = 0;   // an Attr of a loop's variable: the place its value is kept for one item
    std::size_t slot = 0;  // a Name's or Attr's own place for what a render learns about it
};
using ExprPtr = std::unique_ptr<Expr>;

ExprPtr node(Expr::Kind kind, int line, std::string name = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = line;
    e->name = std::move(name);
    return e;
}

// Keywords cannot be variable, loop or filter names. `true`, `false` and `none` are no keywords
// but literals, handled in primary.
bool is_keyword(std::string_view name) {
    static constexpr std::string_view words[] = {"and",  "or",   "not",   "is",  "in",     "if",
                                                 "elif", "else", "endif", "for", "endfor", "set"};
    for (auto w : words)
        if (name == w) return true;
    return false;
}

using Filters = std::map<std::string, Program, std::less<>>;

// What the compiler knows at a tag: the variables of the loops around it and the slots handed out so far.
struct Scope {
    // The variables of the open loops, outermost first; a name's frame is its index here.
    std::vector<std::string> loops;
    // Slots are numbered in parse order across the whole template, so each Name and Attr node owns
    // one entry of the renderer's per-slot tables.
    std::size_t slots = 0;
    // One place for each key read of the items of the loops this deep: the body of a loop mostly reads a
    // few keys of its item many times.
    std::map<std::pair<int, std::string>, std::size_t> keys;
    // Every name a `set` of the template assigns and its value's place, known before any tag compiles.
    std::map<std::string, int, std::less<>> sets;
};

// Recursive descent over one tag's tokens, from the loosest binding to the tightest: `or`, `and`,
// `not`, comparisons, `+`, then the postfix `.`, `[ ]`, `|` and `is`. All binary operators group
// to the left, so `a < b < c` compares the result of `a < b` with c. While creating nodes, the
// parser also hands out the scope's slots and item keys and resolves loop frames.
class Parser {
public:
    Parser(std::vector<Token> tokens, int line, const Filters& filters, Scope& scope)
        : tokens_(std::move(tokens)), line_(line), filters_(filters), scope_(&scope) {}

    const Token& peek() const { return tokens_[pos_]; }
    bool at_name(std::string_view name) const { return peek().kind == Token::Name && peek().text == name; }
    bool at_op(std::string_view op) const { return peek().kind == Token::Op && peek().text == op; }
    // next never moves past the End token, so repeated calls at the end keep returning it.
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }

    std::unexpected<Error> unexpected() const {
        if (peek().kind == Token::End) return fail_at(line_, "unexpected end of tag");
        return fail_at(line_, fmt::format("unexpected `{}`", peek().text));
    }

    Status expect_op(std::string_view op) {
        if (!at_op(op)) return unexpected();
        next();
        return {};
    }

    // A name that is a keyword is refused, so `{% for if in xs %}` fails here.
    Result<std::string> name() {
        if (peek().kind != Token::Name || is_keyword(peek().text)) return unexpected();
        return next().text;
    }

    // end does not consume End; it only checks that the tag has been read whole.
    Status end() {
        if (peek().kind != Token::End) return unexpected();
        return {};
    }

    Result<ExprPtr> expression() { return or_expr(); }

private:
    Result<ExprPtr> binary(Expr::Kind kind, std::string_view word, Result<ExprPtr> (Parser::*operand)()) {
        ExprPtr left = TRY((this->*operand)());
        while (at_name(word)) {
            next();
            ExprPtr e = node(kind, line_);
            e->args.push_back(std::move(left));
            e->args.push_back(TRY((this->*operand)()));
            left = std::move(e);
        }
        return left;
    }
    Result<ExprPtr> or_expr() { return binary(Expr::Kind::Or, "or", &Parser::and_expr); }
    Result<ExprPtr> and_expr() { return binary(Expr::Kind::And, "and", &Parser::not_expr); }

    // `not` binds tighter than `and` but looser than comparisons, so `not a == b` negates the
    // comparison; it may repeat, as in `not not x`.
    Result<ExprPtr> not_expr() {
        if (!at_name("not")) return compare();
        next();
        ExprPtr e = node(Expr::Kind::Not, line_);
        e->args.push_back(TRY(not_expr()));
        return e;
    }

    Result<ExprPtr> compare() {
        ExprPtr left = TRY(add());
        static constexpr std::string_view ops[] = {"==", "!=", "<", ">", "<=", ">="};
        for (;;) {
            bool found = false;
            for (auto op : ops) found = found || at_op(op);
            if (!found) return left;
            ExprPtr e = node(Expr::Kind::Compare, line_, next().text);
            e->cmp = e->name == "=="   ? Cmp::Eq
                     : e->name == "!=" ? Cmp::Ne
                     : e->name == "<"  ? Cmp::Lt
                     : e->name == ">"  ? Cmp::Gt
                     : e->name == "<=" ? Cmp::Le
                                       : Cmp::Ge;
            e->args.push_back(std::move(left));
            e->args.push_back(TRY(add()));
            left = std::move(e);
        }
    }

    Result<ExprPtr> add() {
        ExprPtr left = TRY(postfix());
        while (at_op("+")) {
            next();
            ExprPtr e = node(Expr::Kind::Add, line_);
            e->args.push_back(std::move(left));
            e->args.push_back(TRY(postfix()));
            left = std::move(e);
        }
        return left;
    }

    // Reads the arguments in parentheses, if any. A name followed by `=` starts a named argument,
    // and once one is named all later ones must be; a trailing comma before `)` is accepted.
    Status call_args(Expr& e) {
        if (!at_op("(")) return {};
        next();
        while (!at_op(")")) {
            // The current token is a Name and so not End, which means pos_ + 1 is still inside the
            // tokens.
            if (peek().kind == Token::Name && tokens_[pos_ + 1].kind == Token::Op && tokens_[pos_ + 1].text == "=") {
                std::string key = next().text;
                next();
                e.named.emplace_back(std::move(key), TRY(expression()));
            } else {
                if (!e.named.empty()) return fail_at(line_, "a positional argument after a named one");
                e.args.push_back(TRY(expression()));
            }
            if (!at_op(",")) break;
            next();
        }
        return expect_op(")");
    }

    Result<ExprPtr> postfix() {
        ExprPtr e = TRY(primary());
        for (;;) {
            if (at_op(".")) {
                next();
                if (peek().kind != Token::Name) return unexpected();
                ExprPtr attr = node(Expr::Kind::Attr, line_, next().text);
                // Every Attr gets its own slot, even repeated reads of the same key.
                attr->slot = scope_->slots++;
                if (e->frame >= 0)
                    attr->key = scope_->keys.try_emplace({e->frame, attr->name}, scope_->keys.size()).first->second;
                // Only a `loop` that is not itself some loop's variable gets a LoopKey. `first`
                // and `index0` are the two keys such a `loop` has, and any other key is marked so
                // that rendering can report it.
                if (e->names_loop && e->frame < 0)
                    attr->loop_key = attr->name == "first"    ? Expr::LoopKey::First
                                     : attr->name == "index0" ? Expr::LoopKey::Index0
                                                              : Expr::LoopKey::Other;
                attr->args.push_back(std::move(e));
                e = std::move(attr);
            } else if (at_op("[")) {
                next();
                ExprPtr item = node(Expr::Kind::Item, line_);
                item->args.push_back(std::move(e));
                item->args.push_back(TRY(expression()));
                TRY(expect_op("]"));
                e = std::move(item);
            } else if (at_op("|")) {
                next();
                // The filter is resolved before its arguments are parsed, so an unknown filter is
                // reported even when its arguments are also wrong.
                ExprPtr f = node(Expr::Kind::Filter, line_, TRY(name()));
                TRY(resolve_filter(*f));
                f->args.push_back(std::move(e));
                TRY(call_args(*f));
                e = std::move(f);
            } else if (at_name("is")) {
                next();
                ExprPtr t = node(Expr::Kind::Test, line_);
                if (at_name("not")) {
                    next();
                    t->negate = true;
                }
                t->name = TRY(name());
                // `starting_with` is the only test. Its argument is either in parentheses or a
                // single string or number written right after it, as in `x is starting_with "a"`;
                // without either, rendering reports the missing argument.
                if (t->name != "starting_with") return fail_at(line_, fmt::format("unknown test `{}`", t->name));
                t->args.push_back(std::move(e));
                if (at_op("("))
                    TRY(call_args(*t));
                else if (peek().kind == Token::String || peek().kind == Token::Number)
                    t->args.push_back(TRY(primary()));
                e = std::move(t);
            } else {
                return e;
            }
        }
    }

    Status resolve_filter(Expr& f) {
        static const std::map<std::string_view, Builtin> builtins = {{"pluralize", Builtin::Pluralize},
                                                                     {"length", Builtin::Length},
                                                                     {"safe", Builtin::Safe},
                                                                     {"split", Builtin::Split},
                                                                     {"last", Builtin::Last}};
        // Filters registered with the engine come first, so one named like a builtin replaces it
        // in templates compiled afterwards.
        if (auto p = filters_.find(f.name); p != filters_.end()) {
            f.program = &p->second;
            return {};
        }
        auto b = builtins.find(f.name);
        if (b == builtins.end()) return fail_at(line_, fmt::format("unknown filter `{}`", f.name));
        f.builtin = b->second;
        return {};
    }

    Result<ExprPtr> primary() {
        const Token& t = peek();
        if (t.kind == Token::String || t.kind == Token::Number) {
            ExprPtr e = node(Expr::Kind::Literal, line_);
            e->literal = next().value;
            return e;
        }
        if (at_op("(")) {
            next();
            ExprPtr e = TRY(expression());
            TRY(expect_op(")"));
            return e;
        }
        if (t.kind != Token::Name || is_keyword(t.text)) return unexpected();
        const std::string word = next().text;
        ExprPtr e = node(Expr::Kind::Literal, line_);
        // Both the lower-case and the capitalised spellings of the three constants are accepted.
        if (word == "true" || word == "True")
            e->literal = true;
        else if (word == "false" || word == "False")
            e->literal = false;
        else if (word == "none" || word == "None")
            e->literal = nullptr;
        else {
            e = node(Expr::Kind::Name, line_, word);
            e->names_loop = word == "loop";
            e->slot = scope_->slots++;
            // The name knows its set's place even before its `set` tag is compiled, because the
            // compiler numbered all sets first.
            if (auto s = scope_->sets.find(word); s != scope_->sets.end()) e->set = s->second;
            // The innermost loop whose variable this is; `loop` is the innermost loop's, unless that loop
            // calls its own variable so.
            const auto& loops = scope_->loops;
            for (std::size_t i = loops.size(); i-- > 0;) {
                if (loops[i] == word) {
                    e->frame = static_cast<int>(i);
                    break;
                }
                // With `for loop in xs` around `for y in ys`, the name `loop` inside the inner
                // body is the inner loop's object, not an item of xs.
                if (e->names_loop) break;
            }
        }
        return e;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int line_;
    const Filters& filters_;
    Scope* scope_;
};

// ---- statements ----

struct Node;
using Nodes = std::vector<Node>;

struct Branch {
    ExprPtr condition;
    Nodes body;
};

struct Node {
    enum class Kind { Text, Output, If, For, Set } kind;
    int line = 0;
    std::string text;              // Text; the variable of For and Set
    ExprPtr expr;                  // Output, Set, the list of For
    std::vector<Branch> branches;  // If
    Nodes otherwise;               // If
    Nodes body;                    // For
    int set = 0;                   // Set: its value's place
};

}  // namespace

// The result of one add_template: the node tree and the sizes of the per-render tables, counted
// while it compiled.
struct Compiled {
    Nodes nodes;
    std::size_t slots = 0;
    std::size_t keys = 0;
    std::size_t sets = 0;
};

namespace {

// Builds the node tree from the pieces in one pass, tag by tag, with block recursing for the
// bodies of `if` and `for`. A closing tag is found by stopping at it; its parser is left in stop_
// for the statement that opened the block to consume.
class Compiler {
public:
    Compiler(std::vector<Piece> pieces, const Filters& filters) : pieces_(std::move(pieces)), filters_(filters) {
        // Names learn whether a `set` gives them a value where they are compiled, also before that `set`.
        for (const Piece& p : pieces_) {
            if (p.kind != Piece::Statement) continue;
            // Tags that do not tokenize are skipped here; compiling them later reports the error
            // with its line.
            auto tokens = tokenize(p.body, p.line);
            // A name set several times keeps one place, so all its `set`s write one value and all
            // its reads read it. `{% set x %}` still takes a place and fails later at the missing
            // `=`.
            if (tokens && tokens->size() > 2 && (*tokens)[0].kind == Token::Name && (*tokens)[0].text == "set" &&
                (*tokens)[1].kind == Token::Name)
                scope_.sets.try_emplace((*tokens)[1].text, static_cast<int>(scope_.sets.size()));
        }
    }

    std::size_t slots() const { return scope_.slots; }
    std::size_t keys() const { return scope_.keys.size(); }
    std::size_t sets() const { return scope_.sets.size(); }

    Result<Nodes> run() {
        Nodes nodes = TRY(block({}, false));
        if (pos_ < pieces_.size()) return fail_at(pieces_[pos_].line, fmt::format("unexpected `{}`", keyword_));
        return nodes;
    }

private:
    // Compiles pieces until a statement whose keyword is one of `stops`; leaves that statement's
    // parser in `stop_` and its position at pos_.
    Result<Nodes> block(std::vector<std::string_view> stops, bool in_loop) {
        Nodes nodes;
        while (pos_ < pieces_.size()) {
            const Piece& p = pieces_[pos_];
            if (p.kind == Piece::Text) {
                nodes.push_back(Node{Node::Kind::Text, p.line, p.body, nullptr, {}, {}, {}});
                ++pos_;
                continue;
            }
            // Each tag gets its own Parser, but all of them share scope_, so slots and keys keep
            // counting across the whole template.
            Parser parser(TRY(tokenize(p.body, p.line)), p.line, filters_, scope_);
            if (p.kind == Piece::Output) {
                Node n{Node::Kind::Output, p.line, {}, TRY(parser.expression()), {}, {}, {}};
                TRY(parser.end());
                nodes.push_back(std::move(n));
                ++pos_;
                continue;
            }
            if (parser.peek().kind != Token::Name) return parser.unexpected();
            keyword_ = parser.peek().text;
            for (auto stop : stops)
                if (keyword_ == stop) {
                    // The stopping statement is not consumed: pos_ still points at it, and its
                    // parser stands on the keyword for the caller to read.
                    stop_.emplace(std::move(parser));
                    return nodes;
                }
            // Other statements are consumed before their bodies compile, so a nested block starts
            // at the piece after its opening tag.
            parser.next();
            ++pos_;
            if (keyword_ == "if") {
                nodes.push_back(TRY(if_statement(parser, p.line, in_loop)));
            } else if (keyword_ == "for") {
                nodes.push_back(TRY(for_statement(parser, p.line)));
            } else if (keyword_ == "set") {
                // `set` is refused anywhere in a loop body, also inside an `if` within a loop,
                // because in_loop is passed on to the blocks of the `if`.
                if (in_loop) return fail_at(p.line, "`set` is only allowed outside loops");
                Node n{Node::Kind::Set, p.line, TRY(parser.name()), nullptr, {}, {}, {}};
                // The name is always found, since the constructor registered every `set` whose tag
                // tokenizes with a name after it.
                n.set = scope_.sets.at(n.text);
                TRY(parser.expect_op("="));
                n.expr = TRY(parser.expression());
                TRY(parser.end());
                nodes.push_back(std::move(n));
            } else if (keyword_ == "elif" || keyword_ == "else" || keyword_ == "endif" || keyword_ == "endfor") {
                return fail_at(p.line, fmt::format("`{}` without its opening tag", keyword_));
            } else {
                return fail_at(p.line, fmt::format("unknown tag `{}`", keyword_));
            }
        }
        // The pieces ran out while a closing tag was awaited. The last stop word is the one that
        // closes the construct, `endif` or `endfor`, and the error points at the last piece's
        // line.
        if (!stops.empty())
            return fail_at(pieces_.empty() ? 1 : pieces_.back().line, fmt::format("missing `{}`", stops.back()));
        return nodes;
    }

    Result<Node> if_statement(Parser& parser, int line, bool in_loop) {
        Node n{Node::Kind::If, line, {}, nullptr, {}, {}, {}};
        ExprPtr condition = TRY(parser.expression());
        TRY(parser.end());
        for (;;) {
            // Each branch body runs until the next `elif`, `else` or `endif`; that tag's keyword
            // is then consumed from its parser and its piece is passed.
            Nodes body = TRY(block({"elif", "else", "endif"}, in_loop));
            n.branches.push_back({std::move(condition), std::move(body)});
            Parser stop = std::move(*stop_);
            stop_.reset();
            const std::string word = stop.next().text;
            ++pos_;
            if (word == "elif") {
                condition = TRY(stop.expression());
                TRY(stop.end());
                continue;
            }
            // `else` and `endif` take nothing after the keyword.
            TRY(stop.end());
            if (word == "else") {
                // After `else` only `endif` stops the body, so an `elif` there is reported as
                // having no opening tag.
                n.otherwise = TRY(block({"endif"}, in_loop));
                Parser endif = std::move(*stop_);
                stop_.reset();
                endif.next();
                ++pos_;
                TRY(endif.end());
            }
            return n;
        }
    }

    Result<Node> for_statement(Parser& parser, int line) {
        Node n{Node::Kind::For, line, TRY(parser.name()), nullptr, {}, {}, {}};
        if (!parser.at_name("in")) return parser.unexpected();
        parser.next();
        // The list is parsed before the loop's variable is pushed, so in `for x in x.children` the
        // `x` of the list is the one from outside this loop.
        n.expr = TRY(parser.expression());
        TRY(parser.end());
        // A failed body fails the whole compile, so the loop's variable need not be taken off then.
        scope_.loops.push_back(n.text);
        n.body = TRY(block({"endfor"}, true));
        scope_.loops.pop_back();
        Parser endfor = std::move(*stop_);
        stop_.reset();
        endfor.next();
        ++pos_;
        TRY(endfor.end());
        return n;
    }

    std::vector<Piece> pieces_;
    std::size_t pos_ = 0;
    std::string keyword_;
    std::optional<Parser> stop_;
    const Filters& filters_;
    Scope scope_;
};

// ---- evaluation ----

// A value during a render: borrowed from the context or a variable, or owned. Most are borrowed, so an
// owned value is made only when there is one.
struct Val {
    const Json* ref = nullptr;
    std::optional<Json> own;
    bool safe = false;
    // get needs either ref or own to be set; a default Val has neither until something is assigned
    // to it.
    const Json& get() const { return ref ? *ref : *own; }
    static Val borrow(const Json& j) { return {&j, std::nullopt, false}; }
    static Val of(Json j, bool safe = false) { return {nullptr, std::move(j), safe}; }
};

// The text of a value that is a string, read without get_ref's own check.
const std::string& string_of(const Json& v) { return *v.get_ptr<const std::string*>(); }

// Whether two texts are the same. Keys and the words they are compared with are a few bytes long, so those
// are compared in two overlapping words rather than by a call.
bool same(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const auto two = [&]<typename W>(W) {
        W a0, a1, b0, b1;
        std::memcpy(&a0, a.data(), sizeof(W));
        std::memcpy(&b0, b.data(), sizeof(W));
        std::memcpy(&a1, a.data() + n - sizeof(W), sizeof(W));
        std::memcpy(&b1, b.data() + n - sizeof(W), sizeof(W));
        return a0 == b0 && a1 == b1;
    };
    // Two overlapping words cover every byte. For 5 bytes the two uint32 reads cover bytes 0 to 3
    // and 1 to 4; for 12 bytes the uint64 reads cover 0 to 7 and 4 to 11. memcpy keeps the loads
    // free of any alignment requirement.
    if (n >= 8) return n <= 16 ? two(std::uint64_t{}) : std::memcmp(a.data(), b.data(), n) == 0;
    if (n >= 4) return two(std::uint32_t{});
    if (n >= 2) return two(std::uint16_t{});
    return n == 0 || a[0] == b[0];
}

// None, false, zero and an empty string, list or map are false; every other value is true.
bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0;
        case Json::value_t::string:
            return !string_of(v).empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return false;
    }
}

// Names a value's kind for error messages; every kind not listed reads as a number.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "none";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "a map";
        default:
            return "a number";
    }
}

// GCC's own 128-bit integer.
__extension__ typedef __int128 i128;

// Integers as a wider integer, so sums and comparisons of signed and unsigned values are exact.
std::optional<i128> as_integer(const Json& v) {
    // Unsigned is checked first, so a value stored unsigned above INT64_MAX is not read as
    // negative; a float gives none.
    if (v.is_number_unsigned()) return static_cast<i128>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<i128>(v.get<std::int64_t>());
    return std::nullopt;
}

using Write = std::function<Status(std::string_view)>;

// The arguments of a filter called without any.
const NamedArgs NO_ARGS;

// The text made this far goes to the writer once it is this long.
constexpr std::size_t WRITE_AT = 1 << 20;

// Runs a compiled tree against one context, appending to out_ and, when a writer is given, handing
// out_ on whenever it has grown to WRITE_AT. Values are borrowed from the context, loop items and
// set values wherever possible. What a render learns is kept in tables indexed by the compiler's
// slots and keys: where a context name is, the position of a key, and an item's key for the
// current pass.
class Renderer {
public:
    // target gives the stored function pointer only when the std::function holds exactly a plain
    // function of that type. For a lambda or any other callable it gives null, and escape then
    // calls through the std::function.
    Renderer(const Compiled& compiled, const Json& context, const Escape* escape, const Write* write = nullptr)
        : context_(context),
          escape_(escape),
          plain_escape_(escape ? escape->target<void (*)(std::string&, std::string_view)>() : nullptr),
          write_(write),
          sets_(compiled.sets),
          found_(compiled.slots),
          at_(compiled.slots),
          kept_(compiled.keys) {
        // Text handed on a megabyte at a time stays in one buffer, which then seldom grows.
        if (write_) out_.reserve(WRITE_AT + WRITE_AT / 4);
    }

    Status run(const Nodes& nodes) {
        for (const auto& n : nodes) {
            TRY(exec(n));
            // run also runs the bodies of `if` and `for`, so once out_ reaches 1 MiB it is handed
            // on between any two nodes at any depth; a single node may still push it past that.
            if (write_ && out_.size() >= WRITE_AT) TRY(flush());
        }
        return {};
    }

    // Hands what is left to the writer.
    Status flush() {
        TRY((*write_)(out_));
        out_.clear();
        return {};
    }

    std::string take() { return std::move(out_); }

private:
    // A loop being run; names find their loop's frame by its depth, known when the template compiles.
    struct Frame {
        const Json* item;
        std::size_t index;   // `loop` is made from it only when the body asks for it
        std::uint64_t pass;  // this item's pass through the body, counted over the whole render from 1
    };
    // A key of an item and the pass of the body it was read in.
    struct Kept {
        std::uint64_t pass = 0;
        const Json* value = nullptr;
    };

    Status exec(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Text:
                append(out_, n.text);
                return {};
            case Node::Kind::Output:
                return output(n);
            case Node::Kind::Set: {
                Val v = TRY(eval(*n.expr));
                // The value is copied into an owned Val, so it outlives the Val that eval
                // returned, and its safe mark carries over.
                sets_[static_cast<std::size_t>(n.set)] = Val::of(v.get(), v.safe);
                return {};
            }
            case Node::Kind::If:
                for (const auto& b : n.branches)
                    if (TRY(holds(*b.condition))) return run(b.body);
                return run(n.otherwise);
            case Node::Kind::For: {
                const Val list = TRY(eval(*n.expr));
                if (!list.get().is_array())
                    return fail_at(n.line, fmt::format("cannot loop over {}", describe(list.get())));
                const Json& items = list.get();
                for (std::size_t i = 0; i < items.size(); ++i) {
                    // Each item gets a new pass number, so key values kept for the previous item
                    // are never reused: borrowed compares the stored pass with the frame's.
                    frames_.push_back({&items[i], i, ++passes_});
                    Status s = run(n.body);
                    // The frame is taken off before a failure is passed on, so frames_ always
                    // matches the loops being run.
                    frames_.pop_back();
                    TRY(s);
                }
                return {};
            }
        }
        return {};
    }

    Status output(const Node& n) {
        // `{{ loop.index0 }}` is written as digits straight from the innermost frame, without
        // making any value.
        if (n.expr->loop_key == Expr::LoopKey::Index0 && !frames_.empty()) {
            // Digits, which escaping leaves as they are.
            const fmt::format_int digits(frames_.back().index);
            out_.append(digits.data(), digits.size());
            return {};
        }
        // A text filter writes straight into the page, and output_text returns true when it did
        // so.
        if (TRY(output_text(*n.expr))) return {};
        Val made;
        // A value that can be borrowed is printed from where it is. borrowed never gives a safe
        // value, so safety is only read from a value that was made.
        const Json* v = borrowed(*n.expr);
        if (!v) {
            made = TRY(eval(*n.expr));
            v = &made.get();
        }
        // Floats have no text form of their own here, so the template must format them through a
        // filter.
        if (v->is_number_float()) return fail_at(n.line, "a floating-point number is printed only through a filter");
        const std::string_view text = text_of(*v);
        if (made.safe || !escape_)
            append(out_, text);
        else
            escape(text);
        return {};
    }

    // A printed value's text as `as_str` gives it; strings of the context are used where they are and
    // integers are formatted without a detour through a JSON dump.
    std::string_view text_of(const Json& v) {
        switch (v.type()) {
            case Json::value_t::string:
                return string_of(v);
            case Json::value_t::null:
                return {};
            case Json::value_t::boolean:
                return v.get<bool>() ? "true" : "false";
            case Json::value_t::number_integer:
                // digits_ holds the formatted integer so the returned view stays valid until the
                // next call; other kinds are dumped into spare_ for the same reason.
                digits_.emplace(v.get<std::int64_t>());
                return {digits_->data(), digits_->size()};
            case Json::value_t::number_unsigned:
                digits_.emplace(v.get<std::uint64_t>());
                return {digits_->data(), digits_->size()};
            default:
                spare_ = as_str(v);
                return spare_;
        }
    }

    void escape(std::string_view text) {
        if (plain_escape_)
            (*plain_escape_)(out_, text);
        else
            (*escape_)(out_, text);
    }

    // Where an expression's value already is when it takes no work to find: a literal, a loop's item, a value
    // a `set` gave that is not marked safe, a name of the context found before, and their keys. Null when it
    // takes more or fails; `eval` then makes the value or says why.
    const Json* borrowed(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Literal:
                return &e.literal;
            case Expr::Kind::Name:
                if (e.frame >= 0) return frames_[static_cast<std::size_t>(e.frame)].item;
                // `loop` inside a loop is only ever made by lookup.
                if (e.names_loop && !frames_.empty()) return nullptr;
                // A safe value gives null so that eval returns it with its safe mark, which a bare
                // pointer would lose; a set that has not run yet falls back to the context.
                if (e.set >= 0)
                    if (const auto& s = sets_[static_cast<std::size_t>(e.set)]) return s->safe ? nullptr : &*s->own;
                // This is null until lookup has found the name in the context once during this
                // render.
                return found_[e.slot];
            case Expr::Kind::Attr: {
                const Expr& base = *e.args[0];
                // Mostly a key of a loop's item.
                if (base.frame >= 0) {
                    const Frame& f = frames_[static_cast<std::size_t>(base.frame)];
                    Kept& kept = kept_[e.key];
                    // In a body reading `item.title`, the first read in pass 7 looks the key up
                    // and stores it, later reads in pass 7 return it at once, and pass 8 looks it
                    // up afresh. An outer item's key stays kept through the inner loop's passes,
                    // since the pass compared is the outer frame's. An item that is no object, or
                    // lacks the key, keeps null, and eval then reports the error.
                    if (kept.pass != f.pass)
                        kept = {f.pass, f.item->is_object() ? member(*f.item, e.name, e.slot) : nullptr};
                    return kept.value;
                }
                if (e.loop_key != Expr::LoopKey::None && !frames_.empty()) return nullptr;
                const Json* b = borrowed(base);
                if (!b || !b->is_object()) return nullptr;
                return member(*b, e.name, e.slot);
            }
            default:
                return nullptr;
        }
    }

    // The value of an operand: where it is, else made in `made`.
    Result<const Json*> operand(const Expr& e, Val& made) {
        if (const Json* j = borrowed(e)) return j;
        return made_operand(e, made);
    }
    Result<const Json*> made_operand(const Expr& e, Val& made) {
        made = TRY(eval(e));
        return &made.get();
    }

    // Resolves a name in a fixed order: the variable of a surrounding loop, then `loop` as a fresh
    // object with `first` and `index0` when inside a loop, then a value a `set` has already given,
    // then the context. Outside any loop, `loop` is looked up in the context like any other name.
    Result<Val> lookup(const Expr& e) {
        if (e.frame >= 0) return Val::borrow(*frames_[static_cast<std::size_t>(e.frame)].item);
        if (e.names_loop && !frames_.empty()) {
            const std::size_t index = frames_.back().index;
            return Val::of(Json{{"first", index == 0}, {"index0", index}});
        }
        // Here the set value keeps its safe mark, unlike in borrowed.
        if (e.set >= 0)
            if (const auto& s = sets_[static_cast<std::size_t>(e.set)]) return Val{&*s->own, std::nullopt, s->safe};
        // The context does not change during a render, so where a name is found in it is kept.
        if (const Json* known = found_[e.slot]) return Val::borrow(*known);
        if (context_.is_object())
            if (const Json* c = member(context_, e.name, e.slot)) {
                found_[e.slot] = c;
                return Val::borrow(*c);
            }
        return fail_at(e.line, fmt::format("undefined variable `{}`", e.name));
    }

    // The value under `key` in `object`, which is an object. Objects met at one place in a template mostly have the same keys
    // in the same order, so the position found last time there is tried first.
    const Json* member(const Json& object, const std::string& key, std::size_t slot) {
        // The members are reached by position, so the cached position costs one comparison. For
        // objects laid out as id, kind, ts, a `.ts` read hits position 2 after the first scan. A
        // miss falls back to a scan, which also updates the cached position; at_ starts at 0.
        const auto& members = *object.get_ptr<const Json::object_t*>();
        std::size_t& at = at_[slot];
        if (at < members.size()) {
            const auto& [k, v] = *(members.begin() + static_cast<std::ptrdiff_t>(at));
            if (same(k, key)) return &v;
        }
        for (auto it = members.begin(); it != members.end(); ++it)
            if (it->first == key) {
                at = static_cast<std::size_t>(it - members.begin());
                return &it->second;
            }
        return nullptr;
    }

    // A part of `base`, kept borrowed when the base is.
    static Val part(Val base, const Json& inside) {
        // A part of an owned base must be copied, because the base and its storage end when this
        // returns.
        if (base.ref) return Val::borrow(inside);
        return Val::of(Json(inside));
    }

    Result<Val> eval(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Literal:
                return Val::borrow(e.literal);
            case Expr::Kind::Name:
                return lookup(e);
            case Expr::Kind::Attr: {
                // `loop.first` and `loop.index0` straight from the innermost loop, without making `loop`.
                if (e.loop_key != Expr::LoopKey::None && !frames_.empty()) {
                    const Frame& f = frames_.back();
                    if (e.loop_key == Expr::LoopKey::First) return Val::of(f.index == 0);
                    if (e.loop_key == Expr::LoopKey::Index0) return Val::of(f.index);
                    // Any other key of `loop` fails, for example `loop.index` or `loop.last`.
                    return fail_at(e.line, fmt::format("no key `{}`", e.name));
                }
                // The fast path is tried first; only when it gives nothing is the base evaluated,
                // which also produces the exact error.
                if (const Json* known = borrowed(e)) return Val::borrow(*known);
                Val base = TRY(eval(*e.args[0]));
                const Json& b = base.get();
                if (!b.is_object()) return fail_at(e.line, fmt::format("`{}` of {}", e.name, describe(b)));
                const Json* inside = member(b, e.name, e.slot);
                if (!inside) return fail_at(e.line, fmt::format("no key `{}`", e.name));
                return part(std::move(base), *inside);
            }
            case Expr::Kind::Item:
                return item(e);
            case Expr::Kind::Filter:
                return filter(e);
            case Expr::Kind::Test:
                return Val::of(TRY(test(e)));
            case Expr::Kind::Not:
                return Val::of(!TRY(holds(*e.args[0])));
            // `and` and `or` give one of their operands, not a boolean: `name or "none"` gives the
            // name when it is true and "none" otherwise.
            case Expr::Kind::And: {
                Val left = TRY(eval(*e.args[0]));
                if (!truthy(left.get())) return left;
                return eval(*e.args[1]);
            }
            case Expr::Kind::Or: {
                Val left = TRY(eval(*e.args[0]));
                if (truthy(left.get())) return left;
                return eval(*e.args[1]);
            }
            case Expr::Kind::Compare:
                return Val::of(TRY(compare(e)));
            case Expr::Kind::Add:
                return add(e);
        }
        return fail_at(e.line, "unknown expression");
    }

    Result<Val> item(const Expr& e) {
        Val base = TRY(eval(*e.args[0]));
        const Val key = TRY(eval(*e.args[1]));
        const Json& b = base.get();
        const Json& k = key.get();
        // Subscripts take a string key for maps and an integer index for lists; a negative index
        // is out of range, not counted from the end. Map keys here are searched without the slot's
        // cached position.
        if (b.is_object() && k.is_string()) {
            auto it = b.find(k.get<std::string>());
            if (it == b.end()) return fail_at(e.line, fmt::format("no key `{}`", k.get<std::string>()));
            return part(std::move(base), *it);
        }
        if (b.is_array() && as_integer(k)) {
            const i128 i = *as_integer(k);
            if (i < 0 || i >= static_cast<i128>(b.size()))
                return fail_at(e.line, fmt::format("index {} is out of range", as_str(k)));
            return part(std::move(base), b[static_cast<std::size_t>(i)]);
        }
        return fail_at(e.line, fmt::format("cannot look up {} in {}", describe(k), describe(b)));
    }

    // Whether a condition holds: the truth of its value, found without making the value where it can be.
    Result<bool> holds(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Not:
                return !TRY(holds(*e.args[0]));
            case Expr::Kind::And:
                if (!TRY(holds(*e.args[0]))) return false;
                return holds(*e.args[1]);
            case Expr::Kind::Or:
                if (TRY(holds(*e.args[0]))) return true;
                return holds(*e.args[1]);
            case Expr::Kind::Compare:
                return compare(e);
            case Expr::Kind::Test:
                return test(e);
            default:
                // Plain values need only their truth, so a borrowed one is tested where it is.
                if (const Json* known = borrowed(e)) return truthy(*known);
                return truthy(TRY(eval(e)).get());
        }
    }

    Result<bool> compare(const Expr& e) {
        // When both operands can be borrowed no Val is made; y is only tried once x has been
        // found.
        const Json* x = borrowed(*e.args[0]);
        const Json* y = x ? borrowed(*e.args[1]) : nullptr;
        if (x && y) return compare(e, *x, *y);
        Val a, b;
        x = TRY(operand(*e.args[0], a));
        y = TRY(operand(*e.args[1], b));
        return compare(e, *x, *y);
    }

    Result<bool> compare(const Expr& e, const Json& x, const Json& y) {
        // Equality never fails: strings are compared with same, and values of any other kinds with
        // Json's own ==.
        if (e.cmp == Cmp::Eq || e.cmp == Cmp::Ne) {
            // Most comparisons are of two texts.
            const bool equal = x.is_string() && y.is_string() ? same(string_of(x), string_of(y)) : x == y;
            return equal == (e.cmp == Cmp::Eq);
        }
        int order = 0;
        // Two integers are compared exactly through i128, so an unsigned value above INT64_MAX is
        // greater than any signed one; when either is a float, both are compared as doubles.
        if (x.is_number() && y.is_number()) {
            auto xi = as_integer(x), yi = as_integer(y);
            if (xi && yi)
                order = *xi < *yi ? -1 : *xi > *yi;
            else
                order = x.get<double>() < y.get<double>() ? -1 : x.get<double>() > y.get<double>();
        } else if (x.is_string() && y.is_string()) {
            // Strings are ordered byte by byte.
            const int c = x.get_ref<const std::string&>().compare(y.get_ref<const std::string&>());
            order = c < 0 ? -1 : c > 0;
        } else {
            // Ordering any other pair fails, for example a string with a number, or none with
            // anything.
            return fail_at(e.line, fmt::format("cannot compare {} with {}", describe(x), describe(y)));
        }
        return e.cmp == Cmp::Lt ? order < 0 : e.cmp == Cmp::Gt ? order > 0 : e.cmp == Cmp::Le ? order <= 0 : order >= 0;
    }

    // `+` adds numbers only; strings cannot be joined with it. Integers add exactly in i128, and
    // the result stays signed when it fits, else becomes unsigned: INT64_MAX + 1 gives
    // 9223372036854775808 as unsigned. A sum below INT64_MIN or above UINT64_MAX fails.
    Result<Val> add(const Expr& e) {
        const Val a = TRY(eval(*e.args[0]));
        const Val b = TRY(eval(*e.args[1]));
        const Json& x = a.get();
        const Json& y = b.get();
        if (!x.is_number() || !y.is_number())
            return fail_at(e.line, fmt::format("cannot add {} and {}", describe(x), describe(y)));
        auto xi = as_integer(x), yi = as_integer(y);
        if (!xi || !yi) return Val::of(x.get<double>() + y.get<double>());
        const i128 sum = *xi + *yi;
        if (sum >= INT64_MIN && sum <= INT64_MAX) return Val::of(static_cast<std::int64_t>(sum));
        if (sum >= 0 && sum <= UINT64_MAX) return Val::of(static_cast<std::uint64_t>(sum));
        return fail_at(e.line, "the sum is too large");
    }

    Result<bool> test(const Expr& e) {
        Val made_v, made_prefix;
        const Json& v = *TRY(operand(*e.args[0], made_v));
        if (e.args.size() != 2 || !e.named.empty())
            return fail_at(e.line, "`starting_with` takes exactly one argument");
        const Json& prefix = *TRY(operand(*e.args[1], made_prefix));
        if (!prefix.is_string()) return fail_at(e.line, "`starting_with` needs a string argument");
        // A value that is not a string starts with nothing, so `none is not starting_with "x"`
        // holds; negate flips the result.
        const bool r =
            v.is_string() && v.get_ref<const std::string&>().starts_with(prefix.get_ref<const std::string&>());
        return r != e.negate;
    }

    // The named arguments of a call of a program's filter, which takes no others; made in `named` when
    // there are any.
    Result<const NamedArgs*> program_args(const Expr& e, std::optional<NamedArgs>& named) {
        // Without arguments the shared empty set is used and nothing is made.
        if (e.args.size() == 1 && e.named.empty()) return &NO_ARGS;
        if (e.args.size() > 1) return fail_at(e.line, fmt::format("filter `{}` takes named arguments only", e.name));
        named.emplace();
        // Each named value is evaluated and copied in, and a name given twice keeps the later
        // value.
        for (const auto& [key, value] : e.named) named->insert_or_assign(key, TRY(eval(*value)).get());
        return &*named;
    }

    // Prints `{{ x | f }}` or `{{ x | f | safe }}` for a text filter f by having f write its text into the
    // page (escaped through a scratch string unless f is plain); false, having done nothing, for any other output.
    Result<bool> output_text(const Expr& e) {
        // Only the shapes `x | f` and `x | f | safe`, where f is a text filter, take this path;
        // anything else, including a value filter or a builtin, goes back to output.
        const bool safe =
            e.kind == Expr::Kind::Filter && e.builtin == Builtin::Safe && e.args.size() == 1 && e.named.empty();
        const Expr& f = safe ? *e.args[0] : e;
        if (f.kind != Expr::Kind::Filter || !f.program || !f.program->text) return false;
        Val made;
        const Json& input = *TRY(operand(*f.args[0], made));
        std::optional<NamedArgs> given;
        const NamedArgs& named = f.args.size() == 1 && f.named.empty() ? NO_ARGS : *TRY(program_args(f, given));
        // A plain filter's text is written unescaped even when the template escapes, and so is any
        // text followed by `| safe`.
        if (safe || !escape_ || f.program->plain) {
            f.program->text(out_, input, named);
        } else {
            spare_.clear();
            f.program->text(spare_, input, named);
            escape(spare_);
        }
        return true;
    }

    Result<Val> filter(const Expr& e) {
        Val input = TRY(eval(*e.args[0]));
        if (e.program) {
            std::optional<NamedArgs> given;
            const NamedArgs& named = *TRY(program_args(e, given));
            // A filter registered both ways uses its value form inside expressions and its text
            // form in output_text. Used as a value, a text filter's result is an ordinary string
            // without the safe mark, so it is escaped when printed.
            if (e.program->value) return Val::of(e.program->value(input.get(), named));
            std::string text;
            e.program->text(text, input.get(), named);
            return Val::of(std::move(text));
        }
        std::vector<Val> args;
        for (std::size_t i = 1; i < e.args.size(); ++i) args.push_back(TRY(eval(*e.args[i])));
        std::optional<Val> pat;
        // Of the builtins, only `split` takes a named argument: `pat`, once.
        for (const auto& [key, value] : e.named) {
            if (e.builtin != Builtin::Split || key != "pat" || pat)
                return fail_at(e.line, fmt::format("filter `{}` has no argument `{}`", e.name, key));
            pat = TRY(eval(*value));
        }
        // A positional argument of `split` is its `pat`, so `s | split(",")` equals `s |
        // split(pat=",")`; any other leftover argument fails.
        if (e.builtin == Builtin::Split && !pat && !args.empty()) {
            pat = std::move(args.front());
            args.erase(args.begin());
        }
        if (!args.empty()) return fail_at(e.line, fmt::format("filter `{}` takes no such argument", e.name));
        const Json& in = input.get();
        switch (e.builtin) {
            case Builtin::Safe:
                input.safe = true;
                return input;
            case Builtin::Pluralize:
                if (!in.is_number()) return fail_at(e.line, fmt::format("`pluralize` of {}", describe(in)));
                // Only a number equal to 1 gets no suffix: 1 gives "", while 0 and 2 give "s".
                return Val::of(in == 1 ? "" : "s");
            case Builtin::Length:
                // A string's length is what utf8::length gives for it; lists and maps give their
                // number of entries.
                if (in.is_string()) return Val::of(utf8::length(in.get_ref<const std::string&>()));
                if (in.is_array() || in.is_object()) return Val::of(in.size());
                return fail_at(e.line, fmt::format("`length` of {}", describe(in)));
            case Builtin::Last:
                if (!in.is_array() || in.empty())
                    return fail_at(e.line, fmt::format("`last` of {}", in.is_array() ? "an empty list" : describe(in)));
                // The last element stays borrowed when the list was.
                return part(std::move(input), in.back());
            case Builtin::Split:
                return split(e, in, pat);
            case Builtin::None:
                break;
        }
        return fail_at(e.line, fmt::format("unknown filter `{}`", e.name));
    }

    Result<Val> split(const Expr& e, const Json& in, const std::optional<Val>& pat) {
        if (!in.is_string()) return fail_at(e.line, fmt::format("`split` of {}", describe(in)));
        const std::string_view s = in.get_ref<const std::string&>();
        Json parts = Json::array();
        // Without a pattern, or with a null one, runs of white space separate the parts and no
        // part is empty: "  a  b " gives ["a", "b"].
        if (!pat || pat->get().is_null()) {
            // Runs of white space separate; none at either end makes an empty part.
            std::size_t i = 0;
            while (i < s.size()) {
                while (i < s.size() && is_space(s[i])) ++i;
                std::size_t j = i;
                while (j < s.size() && !is_space(s[j])) ++j;
                if (j > i) parts.push_back(std::string(s.substr(i, j - i)));
                i = j;
            }
            return Val::of(std::move(parts));
        }
        // An empty separator is refused: find would match it at `from` every time, and the loop
        // below would never advance.
        if (!pat->get().is_string() || pat->get().get_ref<const std::string&>().empty())
            return fail_at(e.line, "`split` needs a non-empty string as `pat`");
        const std::string& sep = pat->get().get_ref<const std::string&>();
        std::size_t from = 0;
        // With a separator every occurrence cuts and empty parts are kept: "a,,b" split on ","
        // gives ["a", "", "b"], and an empty string gives [""].
        for (std::size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size())
            parts.push_back(std::string(s.substr(from, at - from)));
        parts.push_back(std::string(s.substr(from)));
        return Val::of(std::move(parts));
    }

    const Json& context_;
    const Escape* escape_;
    // The escape function itself when it is a plain function, called without the std::function around it.
    void (*const* plain_escape_)(std::string&, std::string_view);
    const Write* write_;
    std::vector<std::optional<Val>> sets_;  // by place: the values `set` gave
    std::vector<Frame> frames_;
    std::vector<const Json*> found_;  // by slot: a name's value in the context
    std::vector<std::size_t> at_;     // by slot: the position of the key found last
    std::vector<Kept> kept_;          // by key of a loop's item
    // Counts the item passes over the whole render, so each pass number is used only once.
    std::uint64_t passes_ = 0;
    std::string out_;
    // Holds the digits of the last integer that text_of formatted, keeping the view it returned
    // valid.
    std::optional<fmt::format_int> digits_;
    // Scratch text for text_of's JSON dumps and for escaping a text filter's output.
    std::string spare_;
};

}  // namespace

Engine::Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

// The predicate decides, by template name at the start of each render, whether output is escaped.
void Engine::set_autoescape(std::function<bool(std::string_view)> applies) { autoescape_ = std::move(applies); }
void Engine::set_escape(Escape escape) { escape_ = std::move(escape); }
// A value filter and a text filter of the same name share one Program, so registering one leaves
// the other in place.
void Engine::add_filter(std::string name, Filter filter) { filters_[std::move(name)].value = std::move(filter); }
// plain marks a text filter whose output goes into the page unescaped, even in escaped templates.
void Engine::add_text_filter(std::string name, TextFilter filter, bool plain) {
    Program& p = filters_[std::move(name)];
    p.text = std::move(filter);
    p.plain = plain;
}

// Compiles at once, binding filters as they are registered at this moment. A failure leaves any
// template of the same name as it was, while success replaces it; errors are prefixed with the
// template's name.
Status Engine::add_template(std::string name, std::string_view source) {
    const std::string where = fmt::format("template `{}`", name);
    auto pieces = TRY_CTX(split_pieces(source), where);
    auto compiled = std::make_unique<Compiled>();
    Compiler compiler(std::move(pieces), filters_);
    compiled->nodes = TRY_CTX(compiler.run(), where);
    compiled->slots = compiler.slots();
    compiled->keys = compiler.keys();
    compiled->sets = compiler.sets();
    templates_.insert_or_assign(std::move(name), std::move(compiled));
    return {};
}

Result<std::string> Engine::render(std::string_view name, const Json& context) const {
    auto it = templates_.find(name);
    if (it == templates_.end()) return fail("no template `{}`", name);
    // Escaping needs both an escape function and a predicate that accepts this template's name.
    const bool escapes = escape_ && autoescape_ && autoescape_(name);
    // Each render gets a new Renderer, so nothing learned in one render carries over to the next.
    Renderer renderer(*it->second, context, escapes ? &escape_ : nullptr);
    TRY_CTX(renderer.run(it->second->nodes), fmt::format("rendering `{}`", name));
    return renderer.take();
}

Status Engine::render_to(std::string_view name, const Json& context, const Write& write) const {
    auto it = templates_.find(name);
    if (it == templates_.end()) return fail("no template `{}`", name);
    const bool escapes = escape_ && autoescape_ && autoescape_(name);
    Renderer renderer(*it->second, context, escapes ? &escape_ : nullptr, &write);
    TRY_CTX(renderer.run(it->second->nodes), fmt::format("rendering `{}`", name));
    // The last flush hands on whatever is left, even when that is empty.
    return renderer.flush();
}

}  // namespace kestrow::page::tmpl
