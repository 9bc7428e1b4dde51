// qavel-kconv: a line filter over the kanji converters.
int main() { return 0; }
