// Person and household classification and the household sums of the quota phase.
#include "household/hhklass.h"

#include "household/altersklasse.h"
#include "household/hhfelder.h"
#include "household/hhglobal.h"
#include "household/hhprot.h"

namespace {

// HPAAR 1 and 2 both count as living in a couple. The value 3, which the sums test on its own,
// does not.
bool paar(int hpaar) { return hpaar == 1 || hpaar == 2; }

// The fields of one member that the passes read.
struct Person {
    // Points into the record's string, so a Person is usable only as long as that string is
    // neither changed nor destroyed.
    const char* s;
    int sex, p03, kerns, hzuo, hpaar, helt, hvor, hnach, alter, a03, a06, a07;
    bool a06Leer;

    Person(const std::string& satz, const HhSatzFelder& F) : s(satz.c_str()) {
        // A P02 outside 1..2 is warned about on each call: here, in pass2, and again when the sums
        // build a new Person.
        sex = geschlecht(F);
        p03 = satzFeldInt(F.P03, s);
        kerns = satzFeldInt(F.KERNS, s);
        hzuo = satzFeldInt(F.HZUO, s);
        hpaar = satzFeldInt(F.HPAAR, s);
        helt = satzFeldInt(F.HELT, s);
        hvor = satzFeldInt(F.HVOR, s);
        hnach = satzFeldInt(F.HNACH, s);
        alter = satzFeldInt(F.A01, s);
        a03 = satzFeldInt(F.A03, s);
        a06 = satzFeldInt(F.A06, s);
        a07 = satzFeldInt(F.A07, s);
        // A blank A06 is told apart from a number, because pruefeA06 compares only a filled field.
        // Field positions count from 1, hence the - 1 below.
        a06Leer = true;
        for (int i = 0; i < F.A06.length; ++i)
            if (s[F.A06.position - 1 + i] != ' ') a06Leer = false;
    }
    // P02 range-tested (outside 1..2 counts as male, with a warning).
    int geschlecht(const HhSatzFelder& F) const {
        int p02 = satzFeldInt(F.P02, s);
        pruefeBereich("P02", &p02, 1, 2, 1);
        return p02;
    }
    // The same condition as in hatElternteilImPaar; change both together, or the two members of a
    // couple are judged by different rules.
    bool elternBezug() const { return helt == 1 || (hvor == 1 && hzuo != 4); }
};

// Passes 1 and 2 over the members of one household.
struct Klassifikation {
    // A reference: the household passed in must outlive this object.
    const std::vector<std::string>& hh;
    const HhSatzFelder& F = hhSatzFelder();
    // Filled by pass1 member by member; pass2 needs it complete.
    std::vector<Person> p;
    HhKlassen k;

    explicit Klassifikation(const std::vector<std::string>& haushalt) : hh(haushalt) {
        const std::size_t n = hh.size();
        // PDO 0 means undecided, which the rules in pdoRegeln rely on.
        k.pdo.assign(n, 0);
        k.pdom.assign(n, 0);
        k.werte.hhw = n == 1 ? 1 : 0;
        k.werte.hpwa = k.werte.hpma = k.werte.he1a = k.werte.he3a = -1;
        p.reserve(n);
    }

    // Warns when a filled A06 differs from the number of records, at most ten times per household.
    // Nothing is corrected: the classification goes on with A06 as it stands in the record.
    void pruefeA06(const Person& q, int& warnungen) {
        const int n = static_cast<int>(hh.size());
        if (q.a06Leer || q.a06 == n || warnungen >= 10) return;
        ++warnungen;
        hhWarnung("%s (A06=%d) != ((HHNR=%d) Anzahl Personen = %d)", Html(satzKennung(q.s)), q.a06,
                  satzFeldInt(F.HHNR, q.s), n);
    }

    // The rules run in order and later ones may overrule earlier ones. Parent and partner replace
    // child, 4 and 5 apply only while no lower number is set, A06 1 replaces whatever was found,
    // and 7 takes the rest. Example: age 17, P03 1, KERNS 5, HNACH 0, HPAAR 1, A07 0 and no other
    // parent in a couple starts as 1/11 and ends as 3/30, unless A06 is 1.
    void pdoRegeln(std::size_t i) {
        const Person& q = p[i];
        int& pdo = k.pdo[i];
        int& pdom = k.pdom[i];
        if (q.alter < 18 && q.p03 == 1 && q.kerns != 2 && q.hnach != 2 && q.hnach != 6) {
            pdo = 1;
            pdom = q.kerns == 5 ? 11 : 12;
        }
        // PDOM is not set for PDO 2 here; pass2 decides between 21 and 22 once the whole household
        // is known.
        if (q.a07 >= 1 && q.elternBezug()) pdo = 2;
        else if (paar(q.hpaar) && hatElternteilImPaar(hh, i)) pdo = 2;
        if (paar(q.hpaar) && pdo != 2) pdo = 3, pdom = 30;
        if ((q.hnach == 1 || q.hnach == 3 || q.hnach == 4 || q.hnach == 5) && (pdo < 1 || pdo > 3))
            pdo = 4, pdom = 40;
        if ((q.helt == 1 || q.hvor == 1) && (pdo < 1 || pdo > 4)) pdo = 5, pdom = 50;
        if (q.a06 == 1) pdo = 6, pdom = 60;
        if (pdo < 1 || pdo > 6) pdo = 7, pdom = 70;
    }

    // Files the age under the member's own sex. If two couple members have the same sex, the later
    // one replaces the earlier and the other age stays at -1.
    void partnerAlter(const Person& q, int sex) {
        if (!paar(q.hpaar)) return;
        (sex == 2 ? k.werte.hpwa : k.werte.hpma) = q.alter;
    }

    // Reads the members and settles each PDO, which pass2 no longer changes, so the counters can
    // grow along the way. HP counts by HPAAR and not by PDO, so a couple of two parents still
    // gives 2.
    void pass1() {
        int warnungen = 0;
        for (std::size_t i = 0; i < hh.size(); ++i) {
            p.emplace_back(hh[i], F);
            const Person& q = p.back();
            pruefeA06(q, warnungen);
            pdoRegeln(i);
            HhWerte& w = k.werte;
            if (k.pdo[i] == 1) ++w.hk;
            if (paar(q.hpaar)) ++w.hp;
            if (k.pdo[i] == 4) ++w.hn;
            if (k.pdo[i] == 5) ++w.hv;
            partnerAlter(q, q.sex);
            if (q.helt == 1 && q.sex == 2) {
                // HZUO is compared as text, since "3C" is no number. With several matching women
                // the last one's age stays.
                if (satzFeldGleich(q.s, F.HZUO, "1 ")) w.he1a = q.alter;
                if (satzFeldGleich(q.s, F.HZUO, "3C")) w.he3a = q.alter;
            }
        }
    }

    // Looks at members before and after i, so it needs the PDO of the whole household from pass1.
    bool partnerErzieht(std::size_t i) const {
        for (std::size_t j = 0; j < hh.size(); ++j)
            if (j != i && paar(p[j].hpaar) && k.pdo[j] == 2 && p[j].helt == 1) return true;
        return false;
    }

    // Runs for each member, yet only A06 differs between calls; the last member that meets a
    // condition decides. Order matters: a child makes type 2 even with a couple present. HK 0, HP
    // 0, HN 1, HV 1 gives 4. HP 1 without a child and with A06 above 1 meets none: it is warned
    // about and HDO keeps its previous value.
    void haushaltsTyp(const Person& q) {
        const HhWerte& w = k.werte;
        if (q.a06 == 1) k.hdo = 1;
        else if (w.hk >= 1) k.hdo = 2;
        else if (w.hp == 2) k.hdo = 3;
        else if (w.hp == 0 && w.hn >= 1 && w.hv >= 1) k.hdo = 4;
        else if (w.hp == 0 && w.hv == 0) k.hdo = 5;
        else
            hhWarnung("%s: HDO=%d undefiniert (A6=%d, HK=%d, HP=%d, HN=%d, HV=%d)", Html(satzKennung(q.s)), k.hdo, q.a06,
                      w.hk, w.hp, w.hn, w.hv);
    }

    // Must follow pass1, because PDOM 21 and the household type depend on members further down the
    // list.
    void pass2() {
        for (std::size_t i = 0; i < hh.size(); ++i) {
            const Person& q = p[i];
            const int sex = q.geschlecht(F);
            if (k.pdo[i] == 2 && q.helt == 1) k.pdom[i] = 21;
            else if (paar(q.hpaar) && partnerErzieht(i)) k.pdom[i] = 21;
            // Whoever has PDO 2 and did not get 21 gets 22, so a PDOM left over from the child
            // rule does not survive.
            if (k.pdo[i] == 2 && k.pdom[i] != 21) k.pdom[i] = 22;
            partnerAlter(q, sex);
            haushaltsTyp(q);
        }
    }
};

// One class of a scheme; false when the value lies in none.
bool klasse(const Altersklasse& ak, int wert, std::size_t& c) {
    unsigned u = 0;
    if (!ak.index(wert, &u)) return false;
    c = u;
    return true;
}

// Pass 4: the sums one member adds to.
struct Summen {
    const HhKlassen& k;
    const HhSatzFelder& F = hhSatzFelder();

    // Indices of one member; npos where the value lies in no class.
    static constexpr std::size_t kKeine = static_cast<std::size_t>(-1);
    // Class indices used as array subscripts; they start as kKeine so that a value without a class
    // is skipped by plus1.
    struct Idx {
        std::size_t a3 = kKeine, a2 = kKeine, k = kKeine, y = kKeine, h = kKeine, z = kKeine, mw = kKeine,
                    mm = kKeine, p = kKeine, j1 = kKeine, j3 = kKeine;
    };

    static std::size_t in(const Altersklasse& ak, int wert) {
        std::size_t c = kKeine;
        return klasse(ak, wert, c) ? c : kKeine;
    }

    // Turns area, sex, ages and sizes into subscripts once and lets addiere use them. A member
    // without an area or type adds to no sum.
    void mitglied(const Person& q, std::size_t m) {
        const int e = gebietVonSatz(q.s);
        if (e < 0) return;
        const int typ = G2T->typAn(e) - 1;
        if (typ < 0) {
            hhWarnung("%s: keine Abbildung von R02=%d auf einen Typ m&ouml;glich", Html(satzKennung(q.s)),
                      satzFeldInt(F.R02, q.s));
            return;
        }
        const std::size_t t = static_cast<std::size_t>(typ), ge = static_cast<std::size_t>(e);
        // Here hh is the global sums. The mark lets the estimation by household size run for this
        // type.
        hh.typVorhanden[t] = 1;
        // 0 for male, 1 for female; the range test of P02 keeps the subscript within 0..1.
        const std::size_t s = static_cast<std::size_t>(q.sex - 1);
        const HhWerte& w = k.werte;
        Idx x;
        x.a3 = in(akJungAlt, q.alter);
        x.a2 = in(akJung, q.alter);
        x.k = in(ak0bis17, q.alter);
        x.y = in(ak15bis17, q.alter);
        x.h = in(ak1bis5plus, q.a06);
        x.z = in(ak1bis8, q.a07);
        x.mw = in(akJungAlt, w.hpwa);
        x.mm = in(akJungAlt, w.hpma);
        x.p = in(akJungAlt, s == 0 ? w.hpma : w.hpwa);
        x.j1 = in(ak15plus, w.he1a);
        x.j3 = in(ak15plus, w.he3a);
        addiere(q, m, t, ge, s, x);
    }

    // The two overloads descend one dimension per index and increment at the last. One kKeine
    // anywhere along the way drops the count before that subscript is used.
    template <class V, class... I>
    static void plus1(V& v, std::size_t i) {
        if (i != kKeine) ++v[i];
    }
    template <class V, class... I>
    static void plus1(V& v, std::size_t i, std::size_t j, I... r) {
        if (i != kKeine) plus1(v[i], j, r...);
    }

    void kinder(const Person& q, std::size_t t, std::size_t ge, std::size_t s, const Idx& x, int pdo, int pdom) {
        plus1(hh.SP, t, s, x.y);
        if (pdo == 1) {
            plus1(hh.SPK, t, s, x.k);
            if (q.a07 > 7) ++hh.SPKV[ge];
            plus1(hh.SPKH2, t, x.h);
        }
        if (pdom == 11) {
            const HhWerte& w = k.werte;
            // The child's own HZUO picks which of the two ages is tested. An unset age of -1 fails
            // the test.
            if ((satzFeldGleich(q.s, F.HZUO, "1 ") && imGebaeralter(w.he1a)) ||
                (satzFeldGleich(q.s, F.HZUO, "3C") && imGebaeralter(w.he3a)))
                plus1(hh.SPKZi_Ew, t, x.k);
            plus1(hh.SPKZi_Ewj, t, x.k, x.j1);
            plus1(hh.SPKZi_Ewj, t, x.k, x.j3);
        }
    }

    void erziehende(const Person& q, std::size_t t, std::size_t ge, std::size_t s, const Idx& x, int pdo, int pdom) {
        const bool w = s == 1;
        if (pdom == 21 && w) plus1(hh.SPEZw, t, x.a3);
        if (pdo == 2 && q.hpaar == 3) ++hh.SPEA[t];
        if (pdo == 2 && q.hpaar == 3 && q.a03 == 1) ++hh.SPEAB[t];
        if (pdom == 21 && q.hpaar == 3 && w) plus1(hh.SPEAZw, t, x.a3);
        // Men with PDOM 21 in a couple are counted here by both ages; the SPES row for men below
        // takes those with HPAAR 3 instead.
        if (pdom == 21 && !w && paar(q.hpaar)) plus1(hh.SPEPZm, t, x.mm, x.mw);
        if (q.a03 == 1 && k.hdo == 2) ++hh.SH2[t];
        if (q.a03 == 1) plus1(hh.SH2i, ge, x.z);
        if (pdo == 2) plus1(hh.SPEH2, t, s, x.a3, x.h);
        if (pdom == 22 && w) plus1(hh.SPES, t, 1, x.a3);
        if (!w && (pdom == 22 || (pdom == 21 && q.hpaar == 3))) plus1(hh.SPES, t, 0, x.a3);
    }

    void partner(const Person& q, std::size_t t, std::size_t s, const Idx& x, int pdo, int pdom) {
        const bool w = s == 1;
        if (pdo != 1 && pdom != 21 && pdom != 22 && w) plus1(hh.SGw, t, x.a3);
        // The sum above also takes women with other PDO values; from here on only PDO 3 counts.
        if (pdo != 3) return;
        if (w && q.p03 != 8) {
            ++hh.SPPwg[t];
            plus1(hh.SPPw, t, x.a3);
        }
        plus1(hh.SPPH3, t, s, x.a3, x.h);
        if (!w) plus1(hh.SPPm, t, x.mm, x.mw);
        if (k.hdo == 2 && w) plus1(hh.SPP2w, t, x.a3);
        if (k.hdo == 2) plus1(hh.SPP2H2, t, s, x.a3, x.h);
        if (q.p03 == 8) plus1(hh.SPPgg, t, s, x.a3, s, x.p);
    }

    void verwandte(const Person& q, std::size_t t, std::size_t s, const Idx& x, int pdo) {
        const int hdo = k.hdo;
        if (pdo != 1 && pdo != 2 && pdo != 3) plus1(hh.SPA, t, s, x.a3);
        if (pdo == 4) {
            plus1(hh.SPNg, t, s, x.a2);
            plus1(hh.SPN, t, s, x.a3);
            // Subscript HDO - 2 picks the array: HDO 2 adds to SPN2, HDO 4 to SPN4. Other types
            // enter only the two totals above, and the range test keeps the subscript valid.
            I3* n[] = {&hh.SPN2, &hh.SPN3, &hh.SPN4};
            I4* nh[] = {&hh.SPN2H2, &hh.SPN3H3, &hh.SPN4H4};
            if (hdo >= 2 && hdo <= 4) {
                plus1(*n[hdo - 2], t, s, x.a3);
                plus1(*nh[hdo - 2], t, s, x.a3, x.h);
            }
        }
        if (pdo == 5) {
            plus1(hh.SPVg, t, s, x.a2);
            plus1(hh.SPV, t, s, x.a3);
            I3* v[] = {&hh.SPV2, &hh.SPV3, &hh.SPV4};
            I4* vh[] = {&hh.SPV2H2, &hh.SPV3H3, &hh.SPV4H4};
            if (hdo >= 2 && hdo <= 4) {
                plus1(*v[hdo - 2], t, s, x.a3);
                plus1(*vh[hdo - 2], t, s, x.a3, x.h);
            }
        }
        if (hdo == 4 && q.a03 == 1) ++hh.SH4[t];
        if (pdo == 5 && hdo == 4) ++hh.SPV4S[t];
    }

    void mehrpersonen(const Person& q, std::size_t m, std::size_t t, std::size_t s, const Idx& x, int pdo) {
        const int hdo = k.hdo;
        if (q.a06 == 1) plus1(hh.SP1, t, s, x.a3);
        if (pdo == 6 || pdo == 7) plus1(hh.SPOB, t, s, x.a3);
        if (pdo == 7) {
            ++hh.SPM[t];
            I1* mz[] = {&hh.SPM2, &hh.SPM3, &hh.SPM4, &hh.SPM5};
            I2* mh[] = {&hh.SPM2H2, &hh.SPM3H3, &hh.SPM4H4, &hh.SPM5H5};
            // Unlike PDO 4 and 5, this group also has arrays for HDO 5, so the subscript runs from
            // 0 to 3.
            if (hdo >= 2 && hdo <= 5) {
                ++(*mz[hdo - 2])[t];
                plus1(*mh[hdo - 2], t, x.h);
            }
        }
        if (hdo == 5 && q.a03 == 1) ++hh.SH5[t];
        if (q.a06 > 4) ++hh.SP50[t];
        // Restricted to the first member so that a household adds one, while SP50 counts its
        // persons.
        if (q.a06 > 4 && m == 0) ++hh.SH50[t];
    }

    void addiere(const Person& q, std::size_t m, std::size_t t, std::size_t ge, std::size_t s, const Idx& x) {
        const int pdo = k.pdo[m], pdom = k.pdom[m];
        kinder(q, t, ge, s, x, pdo, pdom);
        erziehende(q, t, ge, s, x, pdo, pdom);
        partner(q, t, s, x, pdo, pdom);
        verwandte(q, t, s, x, pdo);
        mehrpersonen(q, m, t, s, x, pdo);
    }
};

}  // namespace

// Reads the raw fields instead of Klassifikation::p, because pass1 calls it while the later
// members are not yet in p.
bool hatElternteilImPaar(const std::vector<std::string>& haushalt, std::size_t i) {
    const HhSatzFelder& F = hhSatzFelder();
    for (std::size_t j = 0; j < haushalt.size(); ++j) {
        if (j == i) continue;
        const char* s = haushalt[j].c_str();
        if (!paar(satzFeldInt(F.HPAAR, s)) || satzFeldInt(F.A07, s) <= 0) continue;
        if (satzFeldInt(F.HELT, s) == 1 || (satzFeldInt(F.HVOR, s) == 1 && satzFeldInt(F.HZUO, s) != 4)) return true;
    }
    return false;
}

HhKlassen klassifiziere(const std::vector<std::string>& haushalt) {
    Klassifikation k(haushalt);
    k.pass1();
    k.pass2();
    // A member of a local object is not moved by a plain return, so the move avoids copying the
    // vectors.
    return std::move(k.k);
}

// Classification comes first, then the dumps, then the sums. Without options modus is 0 and no
// record is dumped, but the sums still grow.
void klassifiziereHaushalt(std::vector<std::string>& haushalt, int* haushalte, const MicroDateien& dumps) {
    if (haushalt.empty()) return;
    ++*haushalte;
    Klassifikation kl(haushalt);
    kl.pass1();
    kl.pass2();
    const HhKlassen& k = kl.k;
    const int modus = hhOpt ? hhOpt->AusgabeMicroMerkmale : 0;
    for (std::size_t i = 0; i < haushalt.size(); ++i) {
        // A copy per member: PDOM differs between members while the other values belong to the
        // household.
        HhWerte w = k.werte;
        w.pdom = k.pdom[i];
        ausgabeMicroSatz(dumps, haushalt[i], modus, k.pdo[i], k.hdo, w);
    }
    Summen summen{k};
    // Each Person is built anew, since ausgabeMicroSatz has written into the records and the
    // pointers in kl.p may no longer hold.
    for (std::size_t i = 0; i < haushalt.size(); ++i) summen.mitglied(Person(haushalt[i], kl.F), i);
}
