// Groups of characters that case links, from the locale's towupper_l and
// towlower_l: the connected parts of the graph whose edges join each
// character beyond ASCII to its upper and lower case.
#include "driver/symbol_sets.h"

#include <cstdlib>
#include <cwctype>

namespace {

// Builds a table that maps each case-linked character to the smallest member of its group, and
// uses it to widen a symbol set with the rest of each group it touches. Edges are gathered from
// the candidate ranges, their ends are sorted into an array of nodes, and union-find merges the
// nodes. Parent links are indexes into that array, so it must be sorted and free of duplicates
// before the first join. The finished table no longer needs the edges or the locale.
struct CaseEdge {
    uint32_t from;
    uint32_t to;
};

struct Edges {
    CaseEdge* items;
    size_t count;
    size_t capacity;
};

// False means no memory; the old block then stays in edges, still valid and still to be freed by
// build_case_folding.
bool add_edge(Edges* edges, uint32_t from, uint32_t to)
{
    if (edges->count == edges->capacity) {
        size_t wanted = edges->capacity == 0 ? 1024 : edges->capacity * 2;
        auto* grown = static_cast<CaseEdge*>(std::realloc(edges->items, wanted * sizeof(CaseEdge)));
        if (grown == nullptr)
            return false;
        edges->items = grown;
        edges->capacity = wanted;
    }
    edges->items[edges->count++] = {from, to};
    return true;
}

bool collect_edges(locale_t locale, const SymbolSet* candidates, Edges* edges)
{
    for (size_t i = 0; i < candidates->count; ++i) {
        for (uint32_t x = candidates->ranges[i].first; x <= candidates->ranges[i].last; ++x) {
            if (x < 0x80)
                continue;
            auto wide = static_cast<wint_t>(x);
            auto upper = static_cast<uint32_t>(towupper_l(wide, locale));
            auto lower = static_cast<uint32_t>(towlower_l(wide, locale));
            // A mapping that lands in ASCII makes no edge: where the locale maps U+017F to 'S'
            // (0x53), the two stay unlinked.
            if (upper != x && upper >= 0x80 && !add_edge(edges, x, upper))
                return false;
            if (lower != x && lower >= 0x80 && !add_edge(edges, x, lower))
                return false;
        }
    }
    return true;
}

int compare_symbols(const void* a, const void* b)
{
    uint32_t x = *static_cast<const uint32_t*>(a);
    uint32_t y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The symbol must be among the nodes, since a miss is not checked; group_edges looks up only ends
// it has put there.
size_t index_of(const uint32_t* nodes, size_t count, uint32_t symbol)
{
    const void* found = std::bsearch(&symbol, nodes, count, sizeof(uint32_t), compare_symbols);
    return static_cast<size_t>(static_cast<const uint32_t*>(found) - nodes);
}

size_t find_root(size_t* parent, size_t node)
{
    while (parent[node] != node) {
        // Pointing the node at its grandparent shortens later walks: in the chain 3, 2, 1, 0 a
        // walk from 3 links 3 to 1 and goes on from 1.
        parent[node] = parent[parent[node]];
        node = parent[node];
    }
    return node;
}

// Nodes are sorted, so joining each root under the smaller one leaves the
// smallest symbol of a group at its root.
void join(size_t* parent, size_t a, size_t b)
{
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

bool group_edges(const Edges* edges, CaseFolding* folding)
{
    size_t count = 2 * edges->count;
    // The extra element keeps the size above zero, as malloc(0) may return null and an empty edge
    // list would then look like a failure.
    auto* nodes = static_cast<uint32_t*>(std::malloc((count + 1) * sizeof(uint32_t)));
    auto* parent = static_cast<size_t*>(std::malloc((count + 1) * sizeof(size_t)));
    auto* entries = static_cast<FoldEntry*>(std::malloc((count + 1) * sizeof(FoldEntry)));
    if (nodes == nullptr || parent == nullptr || entries == nullptr) {
        std::free(nodes);
        std::free(parent);
        std::free(entries);
        return false;
    }
    for (size_t i = 0; i < edges->count; ++i) {
        nodes[2 * i] = edges->items[i].from;
        nodes[2 * i + 1] = edges->items[i].to;
    }
    std::qsort(nodes, count, sizeof(uint32_t), compare_symbols);
    // Equal symbols are neighbours after the sort, so C0 C0 E0 E0 shrinks in place to C0 E0 with
    // unique = 2.
    size_t unique = 0;
    for (size_t i = 0; i < count; ++i)
        if (unique == 0 || nodes[unique - 1] != nodes[i])
            nodes[unique++] = nodes[i];
    for (size_t i = 0; i < unique; ++i)
        parent[i] = i;
    for (size_t i = 0; i < edges->count; ++i)
        join(parent, index_of(nodes, unique, edges->items[i].from),
             index_of(nodes, unique, edges->items[i].to));
    for (size_t i = 0; i < unique; ++i)
        entries[i] = {nodes[i], nodes[find_root(parent, i)]};
    std::free(nodes);
    std::free(parent);
    folding->entries = entries;
    folding->count = unique;
    return true;
}

}  // namespace

bool build_case_folding(locale_t locale, const SymbolSet* candidates, CaseFolding* folding)
{
    *folding = CaseFolding{};
    Edges edges = {};
    bool built = collect_edges(locale, candidates, &edges) && group_edges(&edges, folding);
    std::free(edges.items);
    return built;
}

void add_case_variants(const CaseFolding* folding, SymbolSet* set)
{
    // Groups are collected first and members added afterwards: with C0 and E0 both in group C0, a
    // set holding only E0 yields group C0, and the second loop adds both.
    SymbolSet groups = {};
    for (size_t i = 0; i < folding->count; ++i)
        if (set_has(set, folding->entries[i].symbol))
            add_symbol(&groups, folding->entries[i].group);
    normalise_set(&groups);
    for (size_t i = 0; i < folding->count; ++i)
        if (set_has(&groups, folding->entries[i].group))
            add_symbol(set, folding->entries[i].symbol);
    // A failure in the temporary set may mean lost groups, so it is passed on to the caller's set.
    set->failed = set->failed || groups.failed;
    release_set(&groups);
    normalise_set(set);
}

void release_case_folding(CaseFolding* folding)
{
    std::free(folding->entries);
    *folding = CaseFolding{};
}
