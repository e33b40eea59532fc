#include <cstdio>
int main(int argc, char** argv) {
    (void)argc; (void)argv;
    std::fprintf(stderr, "vorant: tools dstmak hhprog orvelt shp2plt vorcor zrgem\n");
    return 1;
}
