"""Start page and sign-on of an administrator, a user and an outsider."""

import unittest

from selenium.webdriver.common.by import By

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

    def test_the_way_in_by_the_form_gives_the_device_cookie(self):
        # A fresh browser that comes in as people do, by the start page and its Start
        # button (a POST), gets its device cookie with that first signed-on answer.
        self.signOnAs("alice")
        self.open("/tesquill/admin.htm")
        self.driver.delete_all_cookies()
        self.clickButton("Start Tessel Manager")
        self.checkPage("start_with_cookie", "Tessel Manager", "Tessel Manager - Start")
        cookies = {c["name"]: c for c in self.driver.get_cookies()}
        self.assertIn("kvtdevice", cookies)
        device = cookies["kvtdevice"]
        self.assertEqual(device["path"], "/")
        self.assertTrue(device["httpOnly"])
        self.assertEqual(device.get("sameSite"), "Strict")
        self.assertRegex(device["value"], r"^[0-9a-f]{96}$")  # a sealed device id and its keyed hash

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
        self.checkPage("refused_outsider", "Message KVT7069")
        self.assertNotIn("Main menu", self.driver.title)
        self.assertIn(self.hidden("KVT_TAG_KEY"), (None, ""))
        # The page says why and who can mend it, naming the installation's groups.
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("The account mallory is not a member of the Corvel Tessel Manager's groups", text)
        self.assertIn("kvtadmin (administrators) and kvtuser (users)", text)
        self.assertIn("An administrator of this server can add the account", text)
        # No button leads round to the same refusal; the start page is where to sign
        # on again once the account has been added.
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "button"), [])
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "form"), [])
        links = [a.get_attribute("href") for a in self.driver.find_elements(By.TAG_NAME, "a")]
        self.assertEqual(links, [self.url("/tesquill/admin.htm")])

    def test_wrong_password_gets_no_page(self):
        self.signOnAs("alice", "wrong")
        self.open("/tesquill/admin.htm")
        self.clickButton("Start Tessel Manager")
        self.assertNotIn("Tessel Manager - Start", self.driver.title)
        self.assertEqual(self.driver.find_elements("css selector", "form"), [])


if __name__ == "__main__":
    unittest.main()
