"""Start page and sign-on of an administrator, a user and an outsider."""

import unittest

from kvt_browser import BrowserTest


class SignOn(BrowserTest):
    def test_static_start_page(self):
        self.signOnAs("alice")
        self.open("/tesquill/admin.htm")
        self.checkPage("static_start", "Tessel Manager", "Tessel Manager")

    def test_start_page(self):
        self.signOnAs("bob")
        self.open("/tesquill/admin.htm")
        self.clickButton("Start Tessel Manager")
        self.checkPage("start", "Tessel Manager", "Tessel Manager - Start")
        self.assertEqual(self.hidden("KVT_TAG_KEY"), None)

    def test_administrator_gets_the_main_menu(self):
        self.startMainMenu("alice")
        self.checkPage("main_menu_administrator", "Tessel Manager - Main menu",
                       "Tessel Manager - Main menu")
        self.assertEqual(self.hidden("KVT_TAG_KVTUSER"), "alice")
        self.assertEqual(self.hidden("KVT_TAG_KVTADMIN"), "YES")
        self.assertRegex(self.hidden("KVT_TAG_KEY"), r"^[1-9][0-9]*\.[0-9a-f]{64}$")

    def test_user_gets_the_main_menu(self):
        self.startMainMenu("bob")
        self.checkPage("main_menu_user", "Tessel Manager - Main menu")
        self.assertEqual(self.hidden("KVT_TAG_KVTUSER"), "bob")
        self.assertEqual(self.hidden("KVT_TAG_KVTADMIN"), "NO")

    def test_outsider_is_refused(self):
        self.startMainMenu("mallory")
        self.checkPage("refused_outsider", self.driver.find_element("css selector", "h1").text)
        self.assertIn("KVT7005", self.driver.page_source)
        self.assertNotIn("Main menu", self.driver.title)
        self.assertIn(self.hidden("KVT_TAG_KEY"), (None, ""))

    def test_wrong_password_gets_no_page(self):
        self.signOnAs("alice", "wrong")
        self.open("/tesquill/admin.htm")
        self.clickButton("Start Tessel Manager")
        self.assertNotIn("Tessel Manager - Start", self.driver.title)
        self.assertEqual(self.driver.find_elements("css selector", "form"), [])


if __name__ == "__main__":
    unittest.main()
