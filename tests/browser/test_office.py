"""The office-suite administration page, reached from the main menu."""

import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


class OfficePage(BrowserTest):
    def test_menu_entry_to_a_users_office_suite_page(self):
        self.startMainMenu("alice")
        self.clickButton("Office suite")
        self.checkPage("office_scope", "Office suite", "Tessel Manager - Office suite")
        self.driver.find_element(By.ID, "scope-user").click()
        self.driver.find_element(By.ID, "user-name").send_keys("bob")
        self.clickButton("Open the office-suite administration")
        self.checkPage("office_user", "Office suite administration",
                       "Tessel Manager - Office suite administration")
        # Where the applet cannot run, the table says what it would receive.
        rows = {row.find_element(By.TAG_NAME, "th").text: row.find_element(By.TAG_NAME, "td").text
                for row in self.driver.find_elements(By.CSS_SELECTOR, "tbody tr")}
        self.assertEqual(rows.get("KVT_TAG_SCOPE"), "USER")
        self.assertEqual(rows.get("KVT_TAG_USER"), "bob")
        self.assertEqual(rows.get("KVT_TAG_KVTUSER"), "alice")
        self.assertEqual(rows.get("KVT_TAG_GROUP_COUNT"), "2")
        self.assertEqual(rows.get("OFFICE_PAPER_SIZE"), "A4")
        self.assertNotIn(self.hidden("KVT_TAG_KEY"), rows.get("KVT_TAG_KEY"))
        self.assertEqual(self.hidden("KVT_TAG_SCOPE"), "USER")
        self.clickButton("Main menu")
        self.checkPage("office_back", "Tessel Manager - Main menu")


if __name__ == "__main__":
    unittest.main()
