#pragma once
// The library's own small containers: ArrayList (a growable array that doubles
// when full), Fifo (a locked queue) and ChunkDirectory (a type-to-positions
// index). Pointer elements are not owned. Standard library only.

#include "DxrMessages.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

// The elements are plain values (numbers and pointers): the array is grown by
// realloc, which moves a large array's pages rather than copying them.
template <typename T>
class ArrayList {
    static_assert(std::is_trivially_copyable_v<T>, "ArrayList holds plain values");

public:
    explicit ArrayList(int initialCapacity)
        : m_initialCapacity(initialCapacity < 0 ? 0 : initialCapacity)
    {
        m_entries = allocate(m_initialCapacity);
        m_capacity = m_initialCapacity;
    }
    ~ArrayList() { std::free(m_entries); }
    ArrayList(const ArrayList &) = delete;
    ArrayList &operator=(const ArrayList &) = delete;

    // Back to an empty array of the initial capacity.
    void clear()
    {
        T *fresh = allocate(m_initialCapacity);
        std::free(m_entries);
        m_entries = fresh;
        m_capacity = m_initialCapacity;
        m_count = 0;
    }

    // Appends a copy; returns the new entry's index.
    int addEntry(const T &element)
    {
        T copy = element; // the element may live in the array that is about to move
        if (m_count == m_capacity)
            reserve(m_capacity == 0 ? 1 : m_capacity * 2);
        m_entries[m_count] = copy;
        return m_count++;
    }

    // Makes room for at least n entries at once, so that a list of known
    // length is not copied again and again while it grows. The room is left
    // as it comes: only entries are ever read, and a long list is filled
    // right after (zeroing it first cost as much as filling it). Growing by
    // addEntry doubles the room through here.
    void reserve(int n)
    {
        if (n <= m_capacity)
            return;
        void *grown = std::realloc(m_entries, sizeof(T) * static_cast<size_t>(n));
        if (!grown)
            throw std::bad_alloc();
        m_entries = static_cast<T *>(grown);
        m_capacity = n;
    }

    // Appends n entries that the caller fills at once through the pointer
    // returned (the first of them), as a reader fills a list straight from a
    // file; null when n is negative or the list cannot grow by n.
    T *addEntries(int n)
    {
        if (n < 0 || n > INT_MAX - m_count)
            return nullptr;
        reserve(m_count + n);
        T *first = m_entries + m_count;
        m_count += n;
        return first;
    }

    // Slot i; i must be below getEntryCount().
    T &getEntry(int i) { return m_entries[i]; }
    const T &getEntry(int i) const { return m_entries[i]; }
    int getEntryCount() const { return m_count; }
    int getCapacity() const { return m_capacity; }

    // Copies the first min(n, count) entries; returns that number.
    int getAllEntries(int n, T *buffer) const
    {
        int k = n < m_count ? n : m_count;
        if (k < 0)
            k = 0;
        for (int i = 0; i < k; ++i)
            buffer[i] = m_entries[i];
        return k;
    }

    void sort(int (*comparator)(void const *, void const *))
    {
        if (m_count > 1)
            std::qsort(m_entries, m_count, sizeof(T), comparator);
    }

    // The entries one after the other (null while there is no room).
    T const *data() const { return m_entries; }

private:
    // Room for n entries, zeroed; null for none.
    static T *allocate(int n)
    {
        if (n <= 0)
            return nullptr;
        void *room = std::calloc(static_cast<size_t>(n), sizeof(T));
        if (!room)
            throw std::bad_alloc();
        return static_cast<T *>(room);
    }

    T *m_entries = nullptr;
    int m_initialCapacity;
    int m_capacity = 0;
    int m_count = 0;
};

template <typename T>
class Fifo {
public:
    Fifo() = default;
    ~Fifo()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_head)
            dxrMessageBox("des_not_empty!?", "info");
        while (m_head) {
            Node *next = m_head->next;
            delete m_head;
            m_head = next;
        }
        m_tail = nullptr;
    }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    bool isEmpty()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_head == nullptr;
    }

    // Removes the head and returns its element; an empty queue gives T().
    T getEntry()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_head)
            return T();
        Node *node = m_head;
        m_head = node->next;
        if (m_head)
            m_head->previous = nullptr;
        else
            m_tail = nullptr;
        T element = node->element;
        delete node;
        return element;
    }

private:
    struct Node {
        Node *next;
        Node *previous;
        T element;
    };
    Node *m_head = nullptr;
    Node *m_tail = nullptr;
    std::mutex m_lock;
};

struct TYPE_DIRECTORY {
    int type;
    ArrayList<int> *positions; // owned, initial capacity 100
};

class ChunkDirectory {
public:
    ChunkDirectory();
    ~ChunkDirectory();
    ChunkDirectory(const ChunkDirectory &) = delete;
    ChunkDirectory &operator=(const ChunkDirectory &) = delete;

    void addEntry(int position, int type);
    int getTypeCount();
    TYPE_DIRECTORY *getTypeDirectory(int type); // null when absent
    int getType(int index);                      // -1 when out of range
    int getTypes(int n, int *buffer);
    int getPositionsCount(int type);
    int getPositions(int type, int n, int *buffer);
    bool sortPositions(int type);
    void sortTypes(bool alsoPositions);
    int sortAll();

private:
    ArrayList<TYPE_DIRECTORY *> m_types;
};

// Comparators for ArrayList::sort and qsort.
int _compareInt(void const *a, void const *b);
int _positionComparatorFunc(int const *a, int const *b);
int _directoryComparatorFunc(TYPE_DIRECTORY const **a, TYPE_DIRECTORY const **b);
