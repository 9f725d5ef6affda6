// A program that does nothing; the tests read its version from the file.
int main() {
  return 0;
}
