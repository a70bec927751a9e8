// Intrusive circular doubly linked lists: an empty list's head points at itself.
#pragma once

#include <cstddef>

struct UNI_LIST_HEAD {
    UNI_LIST_HEAD *next;
    UNI_LIST_HEAD *prev;
};

inline void uni_list_init(UNI_LIST_HEAD *head)
{
    head->next = head;
    head->prev = head;
}

inline int uni_list_empty(const UNI_LIST_HEAD *head)
{
    return head->next == head;
}

inline void uni_list_link(UNI_LIST_HEAD *node, UNI_LIST_HEAD *prev, UNI_LIST_HEAD *next)
{
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

// Inserts right after the head (at the front).
inline void uni_list_add(UNI_LIST_HEAD *node, UNI_LIST_HEAD *head)
{
    uni_list_link(node, head, head->next);
}

// Inserts right before the head (at the tail).
inline void uni_list_add_tail(UNI_LIST_HEAD *node, UNI_LIST_HEAD *head)
{
    uni_list_link(node, head->prev, head);
}

inline void uni_list_del(UNI_LIST_HEAD *node)
{
    node->next->prev = node->prev;
    node->prev->next = node->next;
    node->next = nullptr;
    node->prev = nullptr;
}

inline void uni_list_del_init(UNI_LIST_HEAD *node)
{
    node->next->prev = node->prev;
    node->prev->next = node->next;
    uni_list_init(node);
}

// Moves every node of list to the front of head; list is left as it was (reinitialise it).
inline void uni_list_splice(UNI_LIST_HEAD *list, UNI_LIST_HEAD *head)
{
    if (uni_list_empty(list))
        return;
    UNI_LIST_HEAD *first = list->next, *last = list->prev, *at = head->next;
    first->prev = head;
    head->next = first;
    last->next = at;
    at->prev = last;
}

#define UNI_LIST_ENTRY(ptr, type, member) \
    reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member))

#define UNI_LIST_FOR_EACH_SAFE(pos, n, head) \
    for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
