/*
 * Groups integer positions by type, with one heap-allocated directory per type held in m_types.
 * addEntry creates a directory when its type first appears, and the queries find it again by a
 * linear search. Types and positions keep their order of insertion until a sort call reorders them
 * in place, so an index given to getType may mean another type afterwards. Nothing here locks, so
 * callers sharing an index between threads must do so themselves.
 */
#include "ArrayList.h"

#include <cstdio>

ChunkDirectory::ChunkDirectory() : m_types(0) {}

ChunkDirectory::~ChunkDirectory()
{
    // The array frees only its slots, so each directory is deleted here, after the position list
    // that is reached through it.
    for (int i = 0; i < m_types.getEntryCount(); ++i) {
        delete m_types.getEntry(i)->positions;
        delete m_types.getEntry(i);
    }
}

void ChunkDirectory::addEntry(int position, int type)
{
    TYPE_DIRECTORY *dir = getTypeDirectory(type);
    if (!dir) {
        dir = new TYPE_DIRECTORY{type, new ArrayList<int>(100)};
        m_types.addEntry(dir);
    }
    dir->positions->addEntry(position);
}

int ChunkDirectory::getTypeCount()
{
    return m_types.getEntryCount();
}

TYPE_DIRECTORY *ChunkDirectory::getTypeDirectory(int type)
{
    for (int i = 0; i < m_types.getEntryCount(); ++i)
        if (m_types.getEntry(i)->type == type)
            return m_types.getEntry(i);
    return nullptr;
}

int ChunkDirectory::getType(int index)
{
    if (index < 0 || index >= m_types.getEntryCount())
        return -1;
    return m_types.getEntry(index)->type;
}

int ChunkDirectory::getTypes(int n, int *buffer)
{
    int k = 0;
    // Stops at the smaller of n and the type count; a zero or negative n writes nothing.
    for (; k < n && k < m_types.getEntryCount(); ++k)
        buffer[k] = m_types.getEntry(k)->type;
    return k;
}

int ChunkDirectory::getPositionsCount(int type)
{
    TYPE_DIRECTORY *dir = getTypeDirectory(type);
    return dir ? dir->positions->getEntryCount() : 0;
}

int ChunkDirectory::getPositions(int type, int n, int *buffer)
{
    TYPE_DIRECTORY *dir = getTypeDirectory(type);
    return dir ? dir->positions->getAllEntries(n, buffer) : 0;
}

bool ChunkDirectory::sortPositions(int type)
{
    TYPE_DIRECTORY *dir = getTypeDirectory(type);
    if (!dir)
        return false;
    dir->positions->sort(_compareInt);
    return true;
}

void ChunkDirectory::sortTypes(bool alsoPositions)
{
    // The slots hold pointers and qsort passes the address of a slot, hence the extra dereference.
    // Types 7 and 3 give 1 - 0 = 1, which puts 7 after 3.
    m_types.sort([](void const *a, void const *b) {
        int x = (*static_cast<TYPE_DIRECTORY *const *>(a))->type;
        int y = (*static_cast<TYPE_DIRECTORY *const *>(b))->type;
        return (x > y) - (x < y);
    });
    if (alsoPositions)
        for (int i = 0; i < m_types.getEntryCount(); ++i)
            m_types.getEntry(i)->positions->sort(_compareInt);
}

int ChunkDirectory::sortAll()
{
    sortTypes(true);
    return m_types.getEntryCount();
}

int _compareInt(void const *a, void const *b)
{
    int x = *static_cast<int const *>(a);
    int y = *static_cast<int const *>(b);
    // A plain a - b overflows for positions of opposite sign.
    return (x > y) - (x < y);
}

int _positionComparatorFunc(int const *a, int const *b)
{
    std::printf("comparing position %d against position %d\n", *a, *b);
    return (*a > *b) - (*a < *b);
}

int _directoryComparatorFunc(TYPE_DIRECTORY const **a, TYPE_DIRECTORY const **b)
{
    std::printf("comparing dir for %d against dir for %d\n", (*a)->type, (*b)->type);
    return ((*a)->type > (*b)->type) - ((*a)->type < (*b)->type);
}
