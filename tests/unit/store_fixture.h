// An environment store built from environment strings for a test, released when it ends.
#ifndef OSTREL_TESTS_UNIT_STORE_FIXTURE_H
#define OSTREL_TESTS_UNIT_STORE_FIXTURE_H

#include <cstdlib>
#include <vector>

#include "env/env.h"
#include "qvx_test_support.h"

namespace qvx_test {

class Store {
  public:
    // Each string is an exact-size heap copy while init_env reads it.
    explicit Store(const std::vector<const char *> &strings) {
        std::vector<UniqueStr> copies;
        std::vector<char *> table;
        for (const char *s : strings) {
            copies.push_back(HeapCopy(s));
            table.push_back(copies.back().get());
        }
        table.push_back(nullptr);
        head_ = init_env(table.data());
    }
    ~Store() {
        if (head_ != nullptr) {
            qv_lstclear(head_, env_del);
            free(head_);
        }
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    t_list **head() const { return head_; }

  private:
    t_list **head_ = nullptr;
};

}  // namespace qvx_test

#endif
