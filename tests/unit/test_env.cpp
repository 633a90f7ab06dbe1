// Environment store: import order, lookup, replacement, insertion, deletion and export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "store_fixture.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::TabToVector;
using qvx_test::UniqueStr;
using qvx_test::UniqueTab;

// Gives the copy up as a raw pointer, for calls that take over the strings passed to them. Where
// the caller keeps its string, as with the refused value in EnvSet, HeapCopy is used directly so
// that the string is released at scope end.
char *heap_str(const char *text) {
    return HeapCopy(text).release();
}

// A copy of one entry that stays valid after its store is gone, as InsertedOneByOne needs when it
// returns. The optional keeps a null value apart from an empty one: importing "D=" gives "", while
// creating N with a null value gives no value.
struct Var {
    std::string key;
    std::optional<std::string> value;
    bool original;
    // Compares all three members, so an entry with the right text but the wrong flag still fails a
    // test.
    bool operator==(const Var &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, for example
// {A=1 original} or {N (no value)}.
void PrintTo(const Var &v, std::ostream *os) {
    *os << '{' << v.key << (v.value ? "=" + *v.value : " (no value)")
        << (v.original ? " original" : "") << '}';
}

// The shared store, with views of its entries that check the shape every routine relies on.
class Store : public qvx_test::Store {
  public:
    using qvx_test::Store::Store;

    // The entries in list order, after checking the shape every routine relies on.
    std::vector<Var> vars() const {
        // The list ends in a node without content, so the walk stops at the node whose next is
        // null and does not copy it. An empty store thus gives an empty vector. head() must be
        // non-null, which is why tests assert it first.
        std::vector<Var> out;
        t_list *node = *head();
        const t_env *prev = nullptr;
        for (; node->next != nullptr; node = node->next) {
            const t_env *entry = static_cast<const t_env *>(node->content);
            EXPECT_NE(entry, nullptr) << "an entry node without content";
            // EXPECT_NE records the failure but carries on, and ASSERT_NE can't be used in a
            // function that returns a value, so the null entry has to be left by hand before it is
            // dereferenced.
            if (entry == nullptr) {
                return out;
            }
            // Equal neighbours are allowed, because a name imported twice keeps both entries side
            // by side.
            if (prev != nullptr) {
                EXPECT_LE(qv_strcmp(prev->key, entry->key), 0) << "out of order";
            }
            // Building a std::string from a null pointer is undefined, so a null value is turned
            // into nullopt first.
            out.push_back({entry->key,
                           entry->value ? std::optional<std::string>(entry->value) : std::nullopt,
                           entry->original});
            prev = entry;
        }
        EXPECT_EQ(node->content, nullptr) << "no trailing empty node";
        return out;
    }

    // A null table is recorded as a failure and then read as empty, so it can't pass for a store
    // that rightly exports nothing.
    std::vector<std::string> exported() const {
        const UniqueTab tab(env_to_strs(head()));
        EXPECT_NE(tab, nullptr);
        return tab ? TabToVector(tab.get()) : std::vector<std::string>{};
    }

    // The value still belongs to the store, so it is copied and not freed. nullopt has two
    // meanings here: no such key, or a key stored without a value; vars() tells them apart.
    std::optional<std::string> lookup(const char *key) const {
        const UniqueStr k = HeapCopy(key);
        const char *v = get_value_by_key(k.get(), head());
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    // Gives 0 when an entry was removed and 1 when no key matched. The key is only lent to the
    // call and is released here either way.
    int remove(const char *key) const {
        const UniqueStr k = HeapCopy(key);
        return delete_by_key(k.get(), head());
    }
};

}  // namespace

TEST(EnvInit, ImportsInKeyOrder) {
    const struct {
        const char *name;
        std::vector<const char *> env;
        std::vector<Var> expected;
    } cases[] = {
        {"empty", {}, {}},
        {"values", {"B=2", "A=1", "D="}, {{"A", "1", true}, {"B", "2", true}, {"D", "", true}}},
        {"ascii order",
         {"a=1", "Z=2", "_=3", "AB=4"},
         {{"AB", "4", true}, {"Z", "2", true}, {"_", "3", true}, {"a", "1", true}}},
        {"prefix first", {"AB=1", "A=2"}, {{"A", "2", true}, {"AB", "1", true}}},
        {"first '=' splits", {"A=b=c"}, {{"A", "b=c", true}}},
        {"empty key first", {"x=1", "=x"}, {{"", "x", true}, {"x", "1", true}}},
        {"no '=' skipped", {"NOEQUALS", "B=1", "ALSO", ""}, {{"B", "1", true}}},
        {"later duplicate first", {"X=1", "X=2"}, {{"X", "2", true}, {"X", "1", true}}},
        {"three of a kind among others",
         {"X=1", "Y=y", "X=2", "W=w", "X=3"},
         {{"W", "w", true},
          {"X", "3", true},
          {"X", "2", true},
          {"X", "1", true},
          {"Y", "y", true}}},
        {"twins of prefix keys",
         {"AB=1", "A=1", "AB=2", "A=2"},
         {{"A", "2", true}, {"A", "1", true}, {"AB", "2", true}, {"AB", "1", true}}},
        {"same string twice", {"X=1", "X=1"}, {{"X", "1", true}, {"X", "1", true}}},
        // Bytes from 0x80 up compare as negative: before ASCII and before the end of a key.
        {"high bytes",
         {"a=1", "\xe9=2", "A=3", "A\xe9=4"},
         {{"\xe9", "2", true}, {"A\xe9", "4", true}, {"A", "3", true}, {"a", "1", true}}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const Store store(row.env);
        // Stops the test on a failed import, since vars() dereferences head() without a check.
        ASSERT_NE(store.head(), nullptr);
        EXPECT_EQ(store.vars(), row.expected);
    }
}

namespace {

// What import must give: each string inserted in turn by add_sort into an empty store.
std::vector<Var> InsertedOneByOne(const std::vector<const char *> &env) {
    const Store store(std::vector<const char *>{});
    for (const std::string text : env) {
        // Only the first '=' splits: "A=b=c" gives eq 1, key "A" and value "b=c". "=x" gives eq 0
        // and is kept with an empty key; only a text with no '=' at all is skipped.
        const size_t eq = text.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // The entry and its two strings are separate heap blocks and are not freed here, because
        // they belong to the list once add_sort has linked them.
        t_env *var = static_cast<t_env *>(calloc(1, sizeof(t_env)));
        var->key = heap_str(text.substr(0, eq).c_str());
        var->value = heap_str(text.substr(eq + 1).c_str());
        var->original = true;
        add_sort(store.head(), var);
    }
    return store.vars();
}

// A short run of bytes from a small alphabet, so that equal keys, keys that are prefixes of
// others and bytes that compare as negative all turn up often.
std::string RandomText(std::mt19937 &rng, const std::string &alphabet) {
    // The length is 0 to 3, so empty texts are common. The alphabet must not be empty, as its size
    // is the divisor below.
    std::string text(rng() % 4, ' ');
    for (char &c : text) {
        c = alphabet[rng() % alphabet.size()];
    }
    return text;
}

}  // namespace

TEST(EnvInit, SameListAsInsertingOneByOne) {
    // 0x7f and 0x80 stand on either side of the sign change of a signed char, 127 and -128, so a
    // comparison of unsigned bytes would order them differently. No key byte is '=', while values
    // may hold one, which puts the first-'=' rule to the test.
    const std::string key_bytes = "AB_a\x7f\x80\xe9\xff";
    const std::string value_bytes = "x=\xe9";
    for (unsigned seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The generator's sequence is fixed by the C++ standard, so the seed in the trace is
        // enough to rebuild a failing list of 0 to 99 strings.
        std::mt19937 rng(seed);
        std::vector<std::string> strings(rng() % 100);
        for (std::string &text : strings) {
            text = RandomText(rng, key_bytes);
            if (rng() % 8 != 0) {  // else no '=': skipped by both
                text += "=" + RandomText(rng, value_bytes);
            }
        }
        // The pointers are taken only once every string is final; appending to a string later
        // could move its buffer and leave a dangling pointer.
        std::vector<const char *> env;
        for (const std::string &text : strings) {
            env.push_back(text.c_str());
        }
        const Store store(env);
        ASSERT_NE(store.head(), nullptr);
        EXPECT_EQ(store.vars(), InsertedOneByOne(env));
    }
}

TEST(EnvInit, EmptyEnvironmentIsOneTrailingNode) {
    const Store store(std::vector<const char *>{});
    ASSERT_NE(store.head(), nullptr);
    EXPECT_EQ((*store.head())->content, nullptr);
    EXPECT_EQ((*store.head())->next, nullptr);
    EXPECT_EQ(store.exported(), std::vector<std::string>{});
}

// Both X entries stay in the list, the later one in front. Each removal takes only the first
// match, so "2" goes first and uncovers "1", and the third call finds nothing and gives 1.
TEST(EnvInit, DuplicateNamesLaterOneWins) {
    const Store store({"X=1", "Y=y", "X=2"});
    EXPECT_EQ(store.lookup("X"), "2");
    EXPECT_EQ(store.exported(), (std::vector<std::string>{"X=2", "X=1", "Y=y"}));
    EXPECT_EQ(store.remove("X"), 0);
    EXPECT_EQ(store.lookup("X"), "1");
    EXPECT_EQ(store.remove("X"), 0);
    EXPECT_EQ(store.lookup("X"), std::nullopt);
    EXPECT_EQ(store.remove("X"), 1);
    EXPECT_EQ(store.vars(), (std::vector<Var>{{"Y", "y", true}}));
}

TEST(EnvSplit, KeyAndValueOfOneString) {
    const struct {
        const char *text;
        const char *key;
        const char *value;
    } cases[] = {
        {"A=b=c", "A", "b=c"},
        {"A=", "A", ""},
        {"=x", "", "x"},
        {"=", "", ""},
        {"PATH=/bin:/usr/bin", "PATH", "/bin:/usr/bin"},
        // Not imported, but safe to split: no byte past the end is touched.
        {"NOEQ", "NOEQ", ""},
        {"", "", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        // Both results are fresh heap strings that the caller must free. Without an '=' the key is
        // the whole text and the value an empty string, not null.
        const UniqueStr key(get_key(text.get()), free);
        const UniqueStr value(get_value(text.get()), free);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(key.get(), row.key);
        EXPECT_STREQ(value.get(), row.value);
    }
    const UniqueStr text = HeapCopy("KEY=v");
    EXPECT_EQ(get_index(text.get(), '='), 3);
    EXPECT_EQ(get_index(text.get(), 'x'), -1);
    // The terminator is not part of the search, unlike with strchr, which would find it.
    EXPECT_EQ(get_index(text.get(), '\0'), -1);
}

TEST(EnvAddSort, InsertsAtEveryPosition) {
    const struct {
        const char *key;
        std::vector<std::string> order;  // keys with values, after inserting key=new
    } cases[] = {
        {"A", {"A=new", "B=b", "D=d", "F=f"}}, {"C", {"B=b", "C=new", "D=d", "F=f"}},
        {"E", {"B=b", "D=d", "E=new", "F=f"}}, {"G", {"B=b", "D=d", "F=f", "G=new"}},
        {"D", {"B=b", "D=new", "D=d", "F=f"}},  // before an equal key
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.key);
        // Import sorts these to B, D, F, so the rows insert at the front, in both gaps, at the end
        // and next to an equal key.
        const Store store({"D=d", "F=f", "B=b"});
        t_env *var = static_cast<t_env *>(calloc(1, sizeof(t_env)));
        var->key = heap_str(row.key);
        var->value = heap_str("new");
        add_sort(store.head(), var);
        EXPECT_EQ(store.exported(), row.order);
        EXPECT_EQ(store.vars().size(), 4U);
    }
}

TEST(EnvCreate, ReplacesOrInserts) {
    const Store store({"A=1", "C=3"});

    // A stored key: the value is replaced and the flag kept; the store takes the key too and
    // releases it (a leak or a double free shows under the sanitizer and valgrind).
    EXPECT_EQ(create_value_by_key(heap_str("A"), heap_str("9"), store.head()), 0);

    // A new key: the list takes both strings; a null value stays valueless.
    EXPECT_EQ(create_value_by_key(heap_str("B"), heap_str("2"), store.head()), 0);
    EXPECT_EQ(create_value_by_key(heap_str("N"), nullptr, store.head()), 0);

    // Imported entries keep the flag set even after a new value, as A shows; entries made by
    // create_value_by_key have it cleared.
    EXPECT_EQ(
        store.vars(),
        (std::vector<Var>{
            {"A", "9", true}, {"B", "2", false}, {"C", "3", true}, {"N", std::nullopt, false}}));
    EXPECT_EQ(store.lookup("N"), std::nullopt);

    // A name stored without a value gets one later, keeping its cleared flag.
    EXPECT_EQ(create_value_by_key(heap_str("N"), heap_str("x"), store.head()), 0);
    EXPECT_EQ(store.lookup("N"), "x");
    // N sorts after A, B and C, so the last entry is the one just given a value.
    EXPECT_FALSE(store.vars().back().original);
}

// One walk finds the entry: with a key imported twice, the first of them, the one lookups see.
TEST(EnvCreate, ReplacesTheFirstOfTwinKeys) {
    // Stored as A=2, A=1, B=3, so it is the "2" that becomes "9". The size of 3 shows that nothing
    // was inserted.
    const Store store({"A=1", "A=2", "B=3"});
    EXPECT_EQ(create_value_by_key(heap_str("A"), heap_str("9"), store.head()), 0);
    EXPECT_EQ(store.lookup("A"), "9");
    EXPECT_EQ(store.vars().size(), 3U);
}

TEST(EnvSet, OnlyStoredKeys) {
    const Store store({"A=1"});
    const UniqueStr key_a = HeapCopy("A");
    // Unlike create_value_by_key, this leaves the key with the caller and takes the value only on
    // success.
    EXPECT_EQ(set_value_by_key(key_a.get(), heap_str("2"), store.head()), 0);
    EXPECT_EQ(store.lookup("A"), "2");

    const UniqueStr key_z = HeapCopy("Z");
    const UniqueStr value = HeapCopy("z");  // refused: stays ours
    EXPECT_EQ(set_value_by_key(key_z.get(), value.get(), store.head()), 1);
    EXPECT_EQ(store.vars(), (std::vector<Var>{{"A", "2", true}}));
}

TEST(EnvDelete, UnlinksTheFirstMatch) {
    const struct {
        const char *name;
        std::vector<const char *> env;
        const char *key;
        int result;
        std::vector<std::string> left;
    } cases[] = {
        {"first", {"A=1", "B=2", "C=3"}, "A", 0, {"B=2", "C=3"}},
        {"middle", {"A=1", "B=2", "C=3"}, "B", 0, {"A=1", "C=3"}},
        {"last", {"A=1", "B=2", "C=3"}, "C", 0, {"A=1", "B=2"}},
        {"only", {"A=1"}, "A", 0, {}},
        {"absent", {"A=1", "C=3"}, "B", 1, {"A=1", "C=3"}},
        {"empty store", {}, "A", 1, {}},
        {"prefix is not a match", {"AB=1"}, "A", 1, {"AB=1"}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const Store store(row.env);
        EXPECT_EQ(store.remove(row.key), row.result);
        EXPECT_EQ(store.exported(), row.left);
        // The two sizes agree only because each entry here has a value; a valueless one would
        // count in vars() but not in the export.
        EXPECT_EQ(store.vars().size(), row.left.size());  // and the list is still well formed
    }
}

TEST(EnvToStrs, ValuelessEntriesLeftOut) {
    const struct {
        const char *name;
        std::vector<const char *> valueless;  // names created without a value
        std::vector<std::string> expected;
    } cases[] = {
        {"none", {}, {"B=2", "D=4"}},
        {"first", {"A"}, {"B=2", "D=4"}},
        {"between", {"C"}, {"B=2", "D=4"}},
        {"last and between", {"C", "E"}, {"B=2", "D=4"}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const Store store({"D=4", "B=2"});
        for (const char *name : row.valueless) {
            EXPECT_EQ(create_value_by_key(heap_str(name), nullptr, store.head()), 0);
        }
        EXPECT_EQ(store.exported(), row.expected);
    }
    // With nothing to export the table is empty but not null, which exported() checks.
    const Store bare(std::vector<const char *>{});
    EXPECT_EQ(create_value_by_key(heap_str("A"), nullptr, bare.head()), 0);
    EXPECT_EQ(bare.exported(), std::vector<std::string>{});
}

// The result is 1 for a plain name, 2 for one that ends in a single '+', and 0 for a refused one.
// The '+' counts only as the last character, so "A+B" and "A++" give 0. A lone "+" still gives 2,
// but "1+" gives 0 because of its leading digit.
TEST(EnvPossibleKey, NameRules) {
    const struct {
        const char *key;
        int expected;
    } cases[] = {
        {"PATH", 1}, {"_x9", 1}, {"_", 1},  {"a1", 1}, {"A", 1},    {"A+", 2},    {"_+", 2},
        {"+", 2},    {"9x", 0},  {"1+", 0}, {"", 0},   {"A+B", 0},  {"A++", 0},   {"A-B", 0},
        {"A=", 0},   {"A B", 0}, {"9", 0},  {"-", 0},  {"\xe9", 0}, {"A\xe9", 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.key);
        const UniqueStr key = HeapCopy(row.key);
        EXPECT_EQ(possible_key(key.get()), row.expected);
    }
}
