// Class schemes over ages, household sizes and numbers of children, and the
// resizing and summing of nested household arrays.
#pragma once
#include <cstddef>
#include <type_traits>
#include <vector>

class Altersklasse {
public:
    virtual ~Altersklasse() = default;
    // The class of a value; false when it has none.
    virtual bool index(int alter, unsigned* klasse) const = 0;
    virtual int anzahl() const = 0;
    virtual int von(int klasse) const = 0;
    virtual int bis(int klasse) const = 0;
    // Every class holds one value: printers and q.csv use the value itself.
    bool einwertig() const { return von(0) == bis(0); }
};

// Classes between ascending boundaries: class i covers b[i] .. b[i+1] - 1.
class LueckAltersklasse : public Altersklasse {
public:
    explicit LueckAltersklasse(std::vector<int> b) : grenzen(std::move(b)) {}
    bool index(int alter, unsigned* klasse) const override;
    int anzahl() const override { return grenzen.empty() ? 0 : static_cast<int>(grenzen.size()) - 1; }
    int von(int k) const override { return grenzen[static_cast<std::size_t>(k)]; }
    int bis(int k) const override { return grenzen[static_cast<std::size_t>(k) + 1] - 1; }

    std::vector<int> grenzen;
};

// One class per value min..max; with offen, values above max count as max.
class DichtAltersklasse : public Altersklasse {
public:
    DichtAltersklasse(int lo, int hi, bool open = false) : min(lo), max(hi), offen(open) {}
    bool index(int alter, unsigned* klasse) const override;
    int anzahl() const override { return max - min + 1; }
    int von(int k) const override { return min + k; }
    int bis(int k) const override { return min + k; }

    int min, max;
    bool offen;
};

extern LueckAltersklasse akLaufnummer;   // {0, 10, 20}: running numbers
extern DichtAltersklasse ak0bis17;
extern DichtAltersklasse ak15bis17;
extern DichtAltersklasse ak15bis44;
extern DichtAltersklasse ak15plus;       // 15..99, open
extern DichtAltersklasse ak0plus;        // 0..99, open
extern LueckAltersklasse akJungAlt;      // {0, Jung, Alt, 1000}
extern LueckAltersklasse akJung;         // {0, Jung, 1000}
extern LueckAltersklasse akAlt;          // {0, Alt, 1000}
extern DichtAltersklasse ak1bis2;
extern DichtAltersklasse ak1bis5plus;    // 1..5, open
extern DichtAltersklasse ak1bis8;
extern DichtAltersklasse ak1bis7;

// Writes Jung and Alt into the boundaries of akJungAlt, akJung and akAlt.
void setzeAltersgrenzen(int jung, int alt);

template <class E> using Feld1 = std::vector<E>;
template <class E> using Feld2 = std::vector<Feld1<E>>;
template <class E> using Feld3 = std::vector<Feld2<E>>;
template <class E> using Feld4 = std::vector<Feld3<E>>;
template <class E> using Feld5 = std::vector<Feld4<E>>;
using I1 = Feld1<int>;
using I2 = Feld2<int>;
using I3 = Feld3<int>;
using I4 = Feld4<int>;
using I5 = Feld5<int>;
using D1 = Feld1<double>;
using D2 = Feld2<double>;
using D3 = Feld3<double>;
using D4 = Feld4<double>;
using D5 = Feld5<double>;

namespace hh_detail {
inline std::size_t anzahlOderNull(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
}

// Resizes level by level (outer count first); new elements of the last level
// get fill, elements that exist keep their values. Negative counts give 0.
template <class E>
void dimensioniere(Feld1<E>& a, int n1, std::type_identity_t<E> fill) {
    a.resize(hh_detail::anzahlOderNull(n1), fill);
}
template <class E>
void dimensioniere(Feld2<E>& a, int n1, int n2, std::type_identity_t<E> fill) {
    a.resize(hh_detail::anzahlOderNull(n1));
    for (auto& x : a) dimensioniere(x, n2, fill);
}
template <class E>
void dimensioniere(Feld3<E>& a, int n1, int n2, int n3, std::type_identity_t<E> fill) {
    a.resize(hh_detail::anzahlOderNull(n1));
    for (auto& x : a) dimensioniere(x, n2, n3, fill);
}
template <class E>
void dimensioniere(Feld4<E>& a, int n1, int n2, int n3, int n4, std::type_identity_t<E> fill) {
    a.resize(hh_detail::anzahlOderNull(n1));
    for (auto& x : a) dimensioniere(x, n2, n3, n4, fill);
}
template <class E>
void dimensioniere(Feld5<E>& a, int n1, int n2, int n3, int n4, int n5, std::type_identity_t<E> fill) {
    a.resize(hh_detail::anzahlOderNull(n1));
    for (auto& x : a) dimensioniere(x, n2, n3, n4, n5, fill);
}

// Sum of all elements; int arrays in int, double arrays in double.
int summe(const I1& a);
double summe(const D1& a);
int summe(const I2& a);
double summe(const D2& a);
