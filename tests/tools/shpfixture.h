// Shapefiles and DBF tables for the map tool's tests, written with Shapelib,
// and the example map of examples/shp2plt.
#pragma once
#include <shapefil.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace shpfixture {

using Punkt = std::pair<double, double>;

// One shape: its parts (rings, lines or strips) as written, with their types.
struct Form {
    std::vector<std::vector<Punkt>> teile;
    std::vector<int> teilTypen;  // empty: every part SHPP_RING
};

// base + ".shp"/".shx" of one shape type; a part type list left empty gives
// rings. Points take the points of their one part.
inline void schreibeShapes(const std::string& base, int typ, const std::vector<Form>& formen) {
    SHPHandle h = SHPCreate(base.c_str(), typ);
    if (!h) throw std::runtime_error("SHPCreate " + base);
    for (const Form& f : formen) {
        std::vector<int> starts, typen;
        std::vector<double> x, y, z;
        for (std::size_t k = 0; k < f.teile.size(); ++k) {
            starts.push_back(static_cast<int>(x.size()));
            typen.push_back(f.teilTypen.empty() ? SHPP_RING : f.teilTypen[k]);
            for (const Punkt& p : f.teile[k]) {
                x.push_back(p.first);
                y.push_back(p.second);
                z.push_back(1.0);
            }
        }
        const bool ohneTeile = typ == SHPT_POINT || typ == SHPT_MULTIPOINT;
        SHPObject* o = SHPCreateObject(typ, -1, ohneTeile ? 0 : static_cast<int>(starts.size()), starts.data(),
                                       typen.data(), static_cast<int>(x.size()), x.data(), y.data(), z.data(),
                                       nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
    }
    SHPClose(h);
}

struct Feld {
    std::string name;
    char typ;  // 'C' text, 'N' number, 'L' logical, 'D' date
    int breite, dezimalen;
};

// base + ".dbf"; every cell as the text stored (numbers as written, a number
// field's text that is no plain number as it stands), an empty text as an
// empty field. codePage: "LDID/<n>" for the header's language
// driver, another text for a ".cpg" file; null for Shapelib's default.
inline void schreibeDbf(const std::string& base, const std::vector<Feld>& felder,
                        const std::vector<std::vector<std::string>>& zeilen, const char* codePage = nullptr) {
    DBFHandle h = codePage ? DBFCreateEx(base.c_str(), codePage) : DBFCreate(base.c_str());
    if (!h) throw std::runtime_error("DBFCreate " + base);
    for (const Feld& f : felder)
        if (DBFAddNativeFieldType(h, f.name.c_str(), f.typ, f.breite, f.dezimalen) < 0)
            throw std::runtime_error("DBFAddField " + f.name);
    for (std::size_t r = 0; r < zeilen.size(); ++r) {
        for (std::size_t k = 0; k < felder.size(); ++k) {
            const int row = static_cast<int>(r), col = static_cast<int>(k);
            const std::string& t = zeilen[r][k];
            const bool zahl = felder[k].typ == 'N' && t.find_first_not_of("0123456789.-") == std::string::npos;
            if (t.empty()) DBFWriteNULLAttribute(h, row, col);
            else if (zahl && felder[k].dezimalen == 0) DBFWriteIntegerAttribute(h, row, col, std::stoi(t));
            else if (zahl) DBFWriteDoubleAttribute(h, row, col, std::stod(t));
            else if (felder[k].typ == 'C') DBFWriteStringAttribute(h, row, col, t.c_str());
            else DBFWriteAttributeDirectly(h, row, col, const_cast<char*>(t.c_str()));
        }
    }
    DBFClose(h);
}

// A closed ring through the corners of an axis-parallel rectangle, clockwise
// (the outer ring of a shapefile) or counter-clockwise (a hole).
inline std::vector<Punkt> rechteck(double x0, double y0, double x1, double y1, bool imUhrzeigersinn) {
    if (imUhrzeigersinn) return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The example map: four districts on 400 x 300, the second with a lake (a
// hole); its DBF table (Integer, Double, String and Date fields) and a CSV
// attribute file with population figures and colours.
inline void schreibeBeispiel(const std::string& dir) {
    const std::string base = dir + "/bezirke";
    schreibeShapes(base, SHPT_POLYGON,
                   {{{rechteck(0, 150, 200, 300, true)}, {}},
                    {{rechteck(200, 150, 400, 300, true), rechteck(260, 190, 340, 260, false)}, {}},
                    {{rechteck(0, 0, 200, 150, true)}, {}},
                    {{rechteck(200, 0, 400, 150, true)}, {}}});
    schreibeDbf(base,
                {{"GKZ", 'N', 8, 0}, {"DICHTE", 'N', 10, 2}, {"NAME", 'C', 24, 0}, {"STAND", 'D', 8, 0}},
                {{"101", "2450.5", "Altstadt", "20240101"},
                 {"102", "830.25", "Seeviertel", "20240101"},
                 {"103", "1720", "Bahnhof", "20230701"},
                 {"104", "310.75", "Auenfeld", "20230701"}});
    std::FILE* f = std::fopen((dir + "/bezirke.csv").c_str(), "wb");
    if (!f) throw std::runtime_error("open bezirke.csv");
    std::fputs("#GKZ;Name;Jung;Mittel;Alt;Farbe\n"
               "101;Altstadt;3200;9800;4100;#c0392b\n"
               "102;Seeviertel;1500;4200;2600;#2980b9\n"
               "103;Bahnhof;2800;7100;1900;#f1c40f\n"
               "104;Auenfeld;900;2300;1400;#27ae60\n",
               f);
    std::fclose(f);
}

}  // namespace shpfixture
