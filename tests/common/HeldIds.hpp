#pragma once

// The ids a project's nodes hold (results, comparisons) or name (what a
// comparison compares, what a report lists), as the tests look at them.

#include "App/Node/Node.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sondrake::test {

// The ids a subtree holds, or names without holding them, in tree order.
inline std::vector<std::uint64_t> IdsOf(qel::Node& root, qel::IdUse wanted)
{
    std::vector<std::uint64_t> ids;
    const std::function<void(qel::Node&)> walk = [&](qel::Node& node) {
        node.VisitIds([&](std::uint64_t id, qel::IdUse use) {
            if (use == wanted)
                ids.push_back(id);
            return id;
        });
        for (std::size_t i = 0; i < node.GetChildCount(); ++i)
            walk(*node.GetChild(i));
    };
    walk(root);
    return ids;
}

// The ids the subtree holds more than once (in two nodes, or as a result and
// a comparison), each once and in order: a look-up by one of them finds one
// of its items only.
inline std::vector<std::uint64_t> IdsHeldTwice(qel::Node& root)
{
    std::vector<std::uint64_t> held = IdsOf(root, qel::IdUse::Held);
    std::sort(held.begin(), held.end());
    std::vector<std::uint64_t> twice;
    for (std::size_t i = 1; i < held.size(); ++i)
        if (held[i] == held[i - 1] && (twice.empty() || twice.back() != held[i]))
            twice.push_back(held[i]);
    return twice;
}

} // namespace sondrake::test
