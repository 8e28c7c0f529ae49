// The platform's ordered value lists. Elements are numbered from 1; an index outside the list
// gives the element type's empty value rather than reading outside.
#pragma once

#include "VEMString.h"
#include "VEMUnicodeString.h"

#include <vector>

template <typename T> class VEMListVal
{
public:
    void Append(const T& iValue) { _items.push_back(iValue); }
    int Size() const { return static_cast<int>(_items.size()); }
    T operator[](int iIndex) const
    {
        if (iIndex < 1 || iIndex > Size())
            return T();
        return _items[static_cast<size_t>(iIndex - 1)];
    }
    void RemoveAll() { _items.clear(); }

private:
    std::vector<T> _items;
};

typedef VEMListVal<VEMString> VEMListValVEMString;
typedef VEMListVal<VEMUnicodeString> VEMListValVEMUnicodeString;
typedef VEMListVal<VEMULONG32> VEMListValVEMULONG32;
