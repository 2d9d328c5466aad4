// The fields of the commit and AI-session payloads, described once for every record with members of their
// names: the payload records and their seen-in-place twins (`event/seen`) cannot differ in a key.
#pragma once

#include "event/record.hpp"

namespace kestrow::event::payload_fields {

template <class F>
constexpr auto commit_file() {
    return record::describe<F>("CommitFile", record::field("path", &F::path), record::field("added", &F::added),
                               record::field("removed", &F::removed), record::field("status", &F::status),
                               record::field("diff_excerpt", &F::diff_excerpt));
}

template <class C>
constexpr auto commit() {
    return record::describe<C>(
        "CommitPayload", record::field("sha", &C::sha), record::field("message", &C::message),
        record::field("author", &C::author), record::field("parents", &C::parents), record::field("files", &C::files),
        record::nullable("secs_since_prev", &C::secs_since_prev), record::field("committed_at", &C::committed_at));
}

template <class A>
constexpr auto ai_session() {
    return record::describe<A>("AiSessionPayload", record::field("tool", &A::tool),
                               record::nullable("model", &A::model), record::field("session_id", &A::session_id),
                               record::nullable("prompt", &A::prompt),
                               record::nullable("response_excerpt", &A::response_excerpt),
                               record::field("files", &A::files), record::field("accepted", &A::accepted));
}

}  // namespace kestrow::event::payload_fields
